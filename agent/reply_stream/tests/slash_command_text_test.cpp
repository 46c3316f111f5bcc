/*
 * Runs parse_slash_command over a table of inputs, comparing whether a command comes back and, if
 * so, its name and arguments.
 */
#include "tovan/reply_stream/slash_command_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace tovan::reply_stream {
namespace {

TEST(ParseSlashCommand, Table) {
  struct Case {
    std::string text;
    // None means the text is no command; otherwise the name and then the arguments, so "/" expects
    // a command with an empty name rather than none.
    std::optional<std::pair<std::string, std::string>> command;
  };
  const Case cases[] = {
      {"/status", {{"status", ""}}},
      {"  /status \n", {{"status", ""}}},
      {"\u3000/status\u00a0", {{"status", ""}}},  // Unicode blanks are trimmed too
      {"/status two  words ", {{"status", "two  words"}}},
      {"/Status", {{"Status", ""}}},
      {"/summarize", {{"compact", ""}}},
      {" /summarize ", {{"compact", ""}}},
      {"Please compact this conversation", {{"compact", ""}}},
      {"/compact", {{"compact", ""}}},
      {"/summarize now", {{"summarize", "now"}}},
      {"please compact this conversation", std::nullopt},
      {"/", {{"", ""}}},
      {"/ x", {{"", "x"}}},
      {"/a\tb", {{"a\tb", ""}}},  // only a space splits
      {"/a\tb c\t", {{"a\tb", "c"}}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"hello /status", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_slash_command(c.text);
    // ASSERT ends the test on a mismatch, so `c.command` is dereferenced below only when both
    // sides hold a value.
    ASSERT_EQ(parsed.has_value(), c.command.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->name, c.command->first) << c.text;
      EXPECT_EQ(parsed->arguments, c.command->second) << c.text;
    }
  }
}

}  // namespace
}  // namespace tovan::reply_stream
