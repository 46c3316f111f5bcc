#include "tovan/output/terminal_text.hpp"

#include <gtest/gtest.h>

#include "tovan/conversation/message_encoding.hpp"

namespace tovan::output {
namespace {

using conversation::Json;
using conversation::Message;

TEST(CleanTerminalLine, ShowsEveryControlCharacter) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c : std::initializer_list<Case>{
           // The window title, the screen cleared, a colour, a string ended by ST: each
           // sequence stays whole, its ESC written "\e" and its BEL "^G".
           {"echo hi\x1b]0;touch /tmp/pwned #\x07", "echo hi\\e]0;touch /tmp/pwned #^G"},
           {"A\x1b]0;PWNED\x07" "B\x1b[2JC\x1b[31mRED", "A\\e]0;PWNED^GB\\e[2JC\\e[31mRED"},
           {"\x1bP1$q\x1b\\!", "\\eP1$q\\e\\!"},
           // The other C0 controls in caret notation, a carriage return and a line feed
           // among them; the tab stays.
           {std::string_view("\x00\x01\x08\t\x0b\r\n\x1f", 8), "^@^A^H\t^K^M^J^_"},
           {"over\rwrite", "over^Mwrite"},
           // DEL, and the C1 controls (the eight-bit CSI among them) by their code.
           {"a\x7f" "b\u0085c\u009b" "2J\u009f", "a^?b\\u0085c\\u009b2J\\u009f"},
           // A stray byte becomes U+FFFD; a whole character stays as it is.
           {"a\x9b" "b\xc3", "a\uFFFDb\uFFFD"},
           {"naïve ünïcode", "naïve ünïcode"},
           // An escape left open at the end keeps what follows it.
           {"keep\x1b]0;never ended", "keep\\e]0;never ended"},
       }) {
    EXPECT_EQ(clean_terminal_line(c.in), c.out) << c.in;
  }
}

TEST(CleanDisplayLine, EscapesAndBidiControls) {
  EXPECT_EQ(clean_display_line("\u202e" "abc"), "\\u202e" "abc");
  EXPECT_EQ(clean_display_line("a\u2066b\u200fc\u061c"), "a\\u2066b\\u200fc\\u061c");
  EXPECT_EQ(clean_display_line("\x1b[31mred\x1b[0m plain"), "\\e[31mred\\e[0m plain");
}

// Line feeds and tabs pass; a carriage return before a line feed is that line break, one
// anywhere else is shown. Cleaning what is clean changes nothing.
TEST(CleanDisplayText, KeepsLineFeedsAndTabsBetweenCleanedLines) {
  EXPECT_EQ(clean_display_text("one\r\n\ttwo\x1b[2J\n\n\u202e\n"), "one\n\ttwo\\e[2J\n\n\\u202e\n");
  EXPECT_EQ(clean_display_text("50%\r100%\r\n\r"), "50%^M100%\n^M");
  EXPECT_EQ(clean_display_text("a\nb", [](std::string_view line) { return "<" + std::string(line) + ">"; }),
            "<a>\n<b>");
  const std::string shown = clean_display_text("x\x1b]0;t\x07\r\n\u009b\\e^G");
  EXPECT_EQ(clean_display_text(shown), shown);
}

TEST(CleanedForDisplay, CleansEveryTextAPrinterShows) {
  auto message = Message::assistant().with_text("t\x1b]0;x\x07");
  message.content.push_back(conversation::thinking_content("th\x1b[2Jink", ""));
  message.content.push_back(conversation::tool_request_content(
      "c1",
      conversation::CallToolRequestParams{std::nullopt, "sh\x1b[1A",
                                          Json{{"cmd", Json::array({"echo \x1b[31mred"})}, {"k\x07", 1}},
                                          std::nullopt, std::nullopt}));
  message.content.push_back(conversation::ErrorContent{.message = "boom\x07"});
  message.content.push_back(conversation::SystemNotificationContent{
      conversation::SystemNotificationType::CreditsExhausted, "out\x1b[K", Json{{"top_up_url", "https://x\x1b[2J"}}});
  const auto cleaned = cleaned_for_display(message);
  const std::string dumped = conversation::encode_message(cleaned).dump();
  EXPECT_EQ(dumped.find("\\u001b"), std::string::npos) << dumped;
  EXPECT_EQ(dumped.find("\\u0007"), std::string::npos) << dumped;
  for (const char* kept : {"\"t\\\\e]0;x^G\"", "th\\\\e[2Jink", "\"sh\\\\e[1A\"", "echo \\\\e[31mred", "\"k^G\"",
                           "\"boom^G\"", "\"out\\\\e[K\"", "https://x\\\\e[2J"}) {
    EXPECT_NE(dumped.find(kept), std::string::npos) << kept << "\n" << dumped;
  }
}

}  // namespace
}  // namespace tovan::output
