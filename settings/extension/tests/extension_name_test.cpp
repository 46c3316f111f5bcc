#include "tovan/extension/extension_name.hpp"

#include <gtest/gtest.h>

namespace tovan::extension {
namespace {

struct Case {
  std::string_view name;
  std::string_view key;
};

TEST(ExtensionName, NormalisesToTheKey) {
  const Case cases[] = {
      {"My Ext 2", "myext2"},
      {"Repo-MCP_v2", "repo-mcp_v2"},
      {"my.ext/tool", "my_ext_tool"},
      {"Chat (Work)", "chat_work_"},
      {"Caf\xC3\xA9 B\xC3\xBCro", "caf_b_ro"},
      {"  Lead ", "lead"},
      {"tab\there", "tabhere"},
      {"a__b", "a__b"},
      {"\xE5\x90\x8D\xE5\x89\x8D", "__"},
      {"\xC3\x84" "BC", "_bc"},
      {"a\xE2\x80\x8B" "b", "a_b"},   // U+200B is not white space
      {"a\xC2\xA0" "b", "ab"},        // U+00A0 is
      {"\xCF\x89\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "_____"},
      {" \t\r\n\xE3\x80\x80", ""},
      {"", ""},
      {"a-b", "a-b"},
      {"a.b", "a_b"},
      {"a/b", "a_b"},
      {"MYEXT", "myext"},
      {"x\xC2\x85y\xE2\x80\xAFz", "xyz"},
      {"\xC1\x81" "b", "__b"},   // an overlong 'A' is no letter
      {"a\xC0\xA0" "b", "a__b"}, // nor an overlong space white space
      {"\xED\xA0\x80", "___"},  // a surrogate is three bad bytes
      {"\xFF" "a", "_a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_extension_name(c.name), c.key) << c.name;
    EXPECT_EQ(normalize_extension_name(c.key), c.key) << "a key normalises to itself: " << c.key;
  }
}

TEST(ExtensionName, InvalidUtf8BytesEachBecomeOneUnderscore) {
  EXPECT_EQ(normalize_extension_name("a\xFF\xC3"), "a__");
}

}  // namespace
}  // namespace tovan::extension
