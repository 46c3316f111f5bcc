/*
 * Renders a stored conversation of three messages into a captured console and checks both sides of
 * the cleaning: no raw control character is left in the output, and the visible spelling of the
 * removed ones is there.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <tovan/cli_session/cli_session.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/output/console.hpp>

namespace tovan::cli_session {
namespace {

using conversation::Message;

// Stored text with escape sequences and bidirectional controls, in every place the
// history shows text: a message and a tool call's name and arguments.
TEST(HistoryDisplay, StoredTextReachesTheTerminalCleaned) {
  std::ostringstream out;
  os::MapEnvironment env;
  // With colour off the renderer should add no escape sequences of its own, so an ESC byte in the
  // output can be blamed on the stored text.
  env.set("NO_COLOR", "1");
  output::Console console;
  console.out = &out;
  console.err = &out;
  console.environment = &env;
  output::ScopedConsole scope(console);

  auto request = Message::assistant().with_text("calling\n\x1b]0;owned\x07tool");
  request.content.push_back(conversation::tool_request_content(
      "c1", conversation::CallToolRequestParams{std::nullopt, "dev__sh\x1b[2J", conversation::Json{{"cmd", "echo \x1b[31mred"}},
                                                std::nullopt, std::nullopt}));
  conversation::CallToolResult result;
  // The tool's result is covered by the absence checks alone; the list of expected fragments has
  // none from it.
  result.content.push_back(conversation::TextContent{.text = "out\x1b[1A\x1b[2Kput"});
  const conversation::Conversation stored(std::vector<Message>{
      Message::user().with_text("hi \x1b[31mthere\x1b[0m\nsecond \u202eline"),
      request,
      Message::user().with_content(conversation::tool_response_content("c1", result)),
  });
  render_stored_history(stored, false, {});

  const std::string shown = out.str();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\u202e"), std::string::npos) << shown;
  EXPECT_NE(shown.find("3 messages restored"), std::string::npos) << shown;
  for (const char* text : {"hi \\e[31mthere\\e[0m", "second \\u202eline", "calling", "\\e]0;owned^Gtool",
                           "sh\\e[2J", "echo \\e[31mred"}) {
    EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
  }
}

}  // namespace
}  // namespace tovan::cli_session
