/*
 * Pins down how secrets are shortened for display, first for a single value and then for a whole
 * YAML text with a set of key names to hide. Both tests walk a table whose rows do not depend on
 * each other, and a failing row prints its value or description. The text results are compared
 * exactly, so comments, line ends and the keys around a secret must come through unchanged.
 */
#include "tovan/config/secret_masking.hpp"

#include <gtest/gtest.h>

namespace tovan::config {
namespace {

TEST(SecretMasking, ShortValuesHideWholeLongOnesKeepFourCharacters) {
  struct Case {
    std::string value, masked;
  };
  // The boundary is eight characters: "1234567" has seven and is hidden whole, "12345678" has
  // eight and keeps "1234".
  const Case cases[] = {
      {"", "***"},
      {"1234567", "***"},
      {"12345678", "1234..."},
      {"sk-proj-abcdefgh", "sk-p..."},
      // Characters, not bytes: eight two-byte letters are long, seven are not.
      {"ääääääää", "ääää..."},
      {"äääääää", "***"},
      {"{\"a\":1}", "***"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret(c.value), c.masked) << c.value;
}

TEST(SecretMasking, SecretEntriesOfAConfigFileAreMaskedInEveryForm) {
  const std::set<std::string> secret{"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "TOKEN"};
  struct Case {
    const char* what;
    std::string text, masked;
  };
  // The result must still parse as YAML. A bare *** would start an alias, so a short plain value
  // gains double quotes. Kept characters are counted after unescaping: it''s stands for the four
  // characters it's.
  const Case cases[] = {
      {"plain, with a comment and CRLF", "OPENAI_API_KEY: sk-live-1234567890  # mine\r\nTOVAN_MODEL: gpt-4o\r\n",
       "OPENAI_API_KEY: sk-l...  # mine\r\nTOVAN_MODEL: gpt-4o\r\n"},
      {"short plain value stays text", "TOKEN: abc\n", "TOKEN: \"***\"\n"},
      {"double quotes", "OPENAI_API_KEY: \"sk-\\\"quoted-secret\"\n", "OPENAI_API_KEY: \"sk-\\\"...\"\n"},
      {"single quotes", "'ANTHROPIC_API_KEY': 'it''s-a-long-one'\n", "'ANTHROPIC_API_KEY': 'it''s...'\n"},
      {"nested and in a list", "providers:\n  openai:\n    OPENAI_API_KEY: sk-nested-secret\n  - TOKEN: abcdefghij\n",
       "providers:\n  openai:\n    OPENAI_API_KEY: sk-n...\n  - TOKEN: abcd...\n"},
      {"block scalar", "TOKEN: |\n  first-line-of-it\n  second\nnext: 1\n", "TOKEN: \"firs...\"\nnext: 1\n"},
      {"a mapping under a secret name is looked into", "TOKEN:\n  inner: value\n", "TOKEN:\n  inner: value\n"},
      {"other keys and look-alikes untouched",
       "OPENAI_API_KEY_FILE: /tmp/key-file-path\n# OPENAI_API_KEY: sk-commented-out\nnote: \"TOKEN: x\"\n",
       "OPENAI_API_KEY_FILE: /tmp/key-file-path\n# OPENAI_API_KEY: sk-commented-out\nnote: \"TOKEN: x\"\n"},
      {"no final line end", "TOKEN: abcdefghijk", "TOKEN: abcd..."},
      {"empty value", "TOKEN:\nnext: 1\n", "TOKEN:\nnext: 1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret_values(c.text, secret), c.masked) << c.what;
}

}  // namespace
}  // namespace tovan::config
