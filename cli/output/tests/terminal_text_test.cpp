#include "tovan/output/terminal_text.hpp"

#include <gtest/gtest.h>

#include "tovan/conversation/message_encoding.hpp"

namespace tovan::output {
namespace {

using conversation::Json;
using conversation::Message;

TEST(CleanTerminalLine, DropsEscapesAndControls) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a\x1b[31mb\x1b]0;title\x07" "c\td\x01\x7f\u0085" "e", "abc\tde"},
           // The window title, the screen cleared, the eight-bit CSI, a string ended by ST.
           {"\x1b]0;PWNED\x07" "x\x1b[2Jy\u009b2Jz\x1bP1$q\x1b\\!", "xyz!"},
           // A stray byte becomes U+FFFD; a whole character stays as it is.
           {"a\x9b" "b\xc3", "a\uFFFDb\uFFFD"},
           {"naïve ünïcode", "naïve ünïcode"},
           // An escape left open at the end takes nothing after it.
           {"keep\x1b]0;never ended", "keep"},
       }) {
    EXPECT_EQ(clean_terminal_line(c.in), c.out) << c.in;
  }
}

TEST(CleanDisplayLine, EscapesAndBidiControls) {
  EXPECT_EQ(clean_display_line("\u202e" "abc"), "\\u202e" "abc");
  EXPECT_EQ(clean_display_line("a\u2066b\u200fc\u061c"), "a\\u2066b\\u200fc\\u061c");
  EXPECT_EQ(clean_display_line("\x1b[31mred\x1b[0m plain"), "red plain");
}

TEST(CleanDisplayText, KeepsLineFeedsAndTabsBetweenCleanedLines) {
  EXPECT_EQ(clean_display_text("one\r\n\ttwo\x1b[2J\n\n\u202e\n"), "one\n\ttwo\n\n\\u202e\n");
  EXPECT_EQ(clean_display_text("a\nb", [](std::string_view line) { return "<" + std::string(line) + ">"; }),
            "<a>\n<b>");
}

TEST(CleanedForDisplay, CleansEveryTextAPrinterShows) {
  auto message = Message::assistant().with_text("t\x1b]0;x\x07");
  message.content.push_back(conversation::thinking_content("th\x1b[2Jink", ""));
  message.content.push_back(conversation::tool_request_content(
      "c1", conversation::CallToolRequestParams{std::nullopt, "sh\x1b[1A", Json{{"cmd", Json::array({"echo \x1b[31mred"})}},
                                                std::nullopt, std::nullopt}));
  message.content.push_back(conversation::ErrorContent{.message = "boom\x07"});
  message.content.push_back(conversation::SystemNotificationContent{
      conversation::SystemNotificationType::CreditsExhausted, "out\x1b[K", Json{{"top_up_url", "https://x\x1b[2J"}}});
  const auto cleaned = cleaned_for_display(message);
  const std::string dumped = conversation::encode_message(cleaned).dump();
  EXPECT_EQ(dumped.find("\\u001b"), std::string::npos) << dumped;
  EXPECT_EQ(dumped.find("\\u0007"), std::string::npos) << dumped;
  for (const char* kept : {"\"t\"", "think", "\"sh\"", "echo red", "boom", "\"out\"", "https://x"}) {
    EXPECT_NE(dumped.find(kept), std::string::npos) << kept << "\n" << dumped;
  }
}

}  // namespace
}  // namespace tovan::output
