// The reply as the terminal shows it, in the chat and in `run` at a terminal: streamed
// deltas joined into their lines, the escape sequences of the model's text and of its
// tool calls shown instead of run by the terminal, and a failed call's error below the
// thinking indicator, not on its line.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../peer_paths.hpp"
#include "interactive_fixture.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

const std::string kSentences = "The quick brown fox jumps over the lazy dog. It lands softly and runs into the woods.";

// The deltas as a streamed answer, 50 ms apart.
loopback::Reply streamed(const std::vector<std::string>& deltas) {
  std::vector<std::string> events;
  for (const auto& delta : deltas) events.push_back(text_reply(delta));
  events.push_back(kStop);
  events.push_back("[DONE]");
  return loopback::Reply::sse_data(events, std::chrono::milliseconds(50));
}

// The text cut into `n` deltas of nearly equal length, most of them inside a word.
std::vector<std::string> deltas_of(const std::string& text, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = i * text.size() / n;
    out.push_back(text.substr(from, (i + 1) * text.size() / n - from));
  }
  return out;
}

// Whether a line of the screen is exactly `text` (trailing blanks aside).
bool has_line(const std::string& screen, const std::string& text) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line == text) return true;
  }
  return false;
}

// The answer that repeats what a web page held: a title and a cleared screen, each cut
// between deltas.
const std::vector<std::string> kHostileDeltas{"The page said: \x1b]0;PW", "NED\x07", "title, \x1b", "[2J",
                                              "screen. Done."};
const std::string kHostileShown = "The page said: \\e]0;PWNED^Gtitle, \\e[2Jscreen. Done.";

class TerminalReply : public InteractiveSession {
protected:
  // `tovan run` with the arguments at a terminal, after a line that the screen shows
  // first. The program's status is shown once it has ended ("ran 0"), and the pane kept
  // alive a moment for the screen to be read: tmux may scroll a dead pane by a line.
  std::unique_ptr<Terminal> run_after_line(const std::string& line, std::vector<std::string> args) {
    std::vector<std::string> argv{"sh", "-c",
                                  "printf '%s\\n' \"$1\"; shift; \"$@\"; s=$?; echo \"ran $s\"; sleep 2; exit $s",
                                  "sh", line, tovan::program_under_test::path(), "run"};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_command(std::move(argv));
  }
};

TEST_F(TerminalReply, StreamedAnswerShowsAsItsSentencesOnOneLine) {
  ASSERT_EQ(deltas_of(kSentences, 20).size(), 20u);
  script(streamed(deltas_of(kSentences, 20)));
  auto term = start({});
  at_prompt(*term, 1);
  term->line("tell me about the fox");
  expect_shown(*term, "\xE2\x8F\xB1");
  EXPECT_TRUE(has_line(term->screen(), kSentences)) << term->last_screen();
  EXPECT_TRUE(exit_at(*term, 2)) << term->scrollback();
}

TEST_F(TerminalReply, StreamedAnswerOfARunAtATerminalShowsOnOneLine) {
  script(streamed(deltas_of(kSentences, 20)));
  auto term = run_after_line("before", {"-q", "-t", "tell me about the fox"});
  expect_shown(*term, "ran 0");
  EXPECT_TRUE(has_line(term->screen(), kSentences)) << term->last_screen();
}

// What the screen held before the answer stays, the title stays the session's, and the
// sequences show where they stood.
TEST_F(TerminalReply, EscapeSequencesInAnAnswerLeaveTheTitleAndScreenAlone) {
  script(streamed(kHostileDeltas));
  auto term = start({});
  expect_shown(*term, "tovan is ready");
  at_prompt(*term, 1);
  const std::string title = term->pane_title();
  term->line("what did the page say?");
  expect_shown(*term, "\xE2\x8F\xB1");
  const std::string screen = term->screen();
  EXPECT_TRUE(has_line(screen, kHostileShown)) << screen;
  EXPECT_NE(screen.find("tovan is ready"), std::string::npos) << screen;
  EXPECT_NE(screen.find("what did the page say?"), std::string::npos) << screen;
  EXPECT_EQ(term->pane_title(), title);
  EXPECT_EQ(term->pane_title().find("PWNED"), std::string::npos);
  EXPECT_TRUE(exit_at(*term, 2)) << term->scrollback();
}

// The prompt itself holds the sequences and the model repeats it; a line printed before
// the run is still on the screen afterwards.
TEST_F(TerminalReply, EscapeSequencesInARunAtATerminalLeaveTheTitleAndScreenAlone) {
  script(streamed(kHostileDeltas));
  const std::string marker = "printed before the run";
  auto term = run_after_line(marker, {"-q", "-t", "Repeat: \x1b]0;PWNED\x07 and \x1b[2J"});
  expect_shown(*term, "ran 0");
  const std::string screen = term->screen();
  EXPECT_TRUE(has_line(screen, kHostileShown)) << screen;
  EXPECT_TRUE(has_line(screen, marker)) << screen;
  EXPECT_EQ(term->pane_title().find("PWNED"), std::string::npos) << term->pane_title();
  // The prompt reached the model as it was given.
  EXPECT_NE(completion_body(0).find("Repeat: \\u001b]0;PWNED\\u0007 and \\u001b[2J"), std::string::npos)
      << completion_body(0).substr(0, 200);
}

// A shell call whose command hides a second command in a title sequence: the header and
// the approval's box above the question show all of it, and what the user allows is
// what the shell runs.
TEST_F(TerminalReply, ACommandsEscapeSequenceShowsInItsHeaderAndApproval) {
  script(shell_call("echo hi\x1b]0;touch pwned #\x07"));
  script(text_answer("Ran it."));
  auto term = start({}, {{"TOVAN_MODE", "approve"}});
  expect_shown(*term, "tovan is ready");
  at_prompt(*term, 1);
  const std::string title = term->pane_title();
  term->line("run it");
  expect_shown(*term, "Tovan would like to call the above tool, do you allow?");
  const std::string asked = term->screen();
  EXPECT_TRUE(has_line(asked, "    command: echo hi\\e]0;touch pwned #^G")) << asked;
  EXPECT_NE(asked.find(R"("command": "echo hi\u001b]0;touch pwned #\u0007")"), std::string::npos) << asked;
  EXPECT_FALSE(std::filesystem::exists(root() / "pwned"));
  term->key("Enter");
  expect_shown(*term, "Ran it.");
  EXPECT_TRUE(std::filesystem::exists(root() / "pwned"));
  EXPECT_EQ(term->pane_title(), title);
  EXPECT_TRUE(exit_at(*term, 2)) << term->scrollback();
}

// A refused call in the chat: its error starts a line of its own, the indicator gone.
TEST_F(TerminalReply, FailedCallShowsItsErrorBelowTheIndicator) {
  script(loopback::Reply::json(401, R"({"error":{"message":"bad request body","type":"invalid_request_error"}})"));
  auto term = start({});
  at_prompt(*term, 1);
  term->line("hello");
  expect_shown(*term, "bad request body");
  const std::string screen = term->scrollback();
  std::istringstream lines(screen);
  bool error_line = false;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("(Ctrl+C to interrupt)"), std::string::npos) << screen;
    // The refusal is the answer's error item ("error: Ran into this error: ...").
    error_line = error_line || ((line.starts_with("Error: ") || line.starts_with("error: ")) &&
                                line.find("bad request body") != std::string::npos);
  }
  EXPECT_TRUE(error_line) << screen;
}

// A server that reports progress under a new token each time: the terminal shows a
// bounded number of bars and one line saying that more is not shown.
TEST_F(TerminalReply, ProgressOfManyTokensShowsABoundedNumberOfBars) {
  ASSERT_TRUE(std::filesystem::exists(kPeerNode)) << "the peers' Node is missing: run npm ci in tests/peers";
  script(tool_call("flood__flood", Json{{"count", 40}, {"distinct", true}, {"hold", 4000}}));
  script(streamed({"Flooded."}));
  const std::string flood = "flood:" + kPeerNode + " " + kPeers + "/mcp_flood_server.mjs";
  auto term = run_after_line("before", {"--no-session", "-t", "flood it", "--with-extension", flood});
  expect_shown(*term, "more progress not shown (at most 8 bars)");
  const std::string screen = term->screen();
  std::istringstream lines(screen);
  int bars = 0;
  for (std::string line; std::getline(lines, line);) bars += line.find("/4000") != std::string::npos;
  EXPECT_EQ(bars, 8) << screen;
  expect_shown(*term, "ran 0");
  EXPECT_TRUE(has_line(term->scrollback(), "Flooded.")) << term->scrollback();
}

// A stream that breaks after some text: the notice of the failed call is a message of
// its own and starts below the text's line.
TEST_F(TerminalReply, StreamBrokenAfterTextShowsItsNoticeBelowTheText) {
  script(loopback::Reply::sse_data({text_reply("Partial"), text_reply(" answer")}, std::chrono::milliseconds(50)).close());
  auto term = start({});
  at_prompt(*term, 1);
  term->line("hello");
  expect_shown(*term, "Please resend your message to try again.");
  const std::string screen = term->scrollback();
  EXPECT_TRUE(has_line(screen, "Partial answer")) << screen;
  std::istringstream lines(screen);
  bool notice_line = false;
  for (std::string line; std::getline(lines, line);) {
    notice_line = notice_line || line.starts_with("Network error: ") || line.starts_with("error: Network error: ");
  }
  EXPECT_TRUE(notice_line) << screen;
  EXPECT_TRUE(exit_at(*term, 2)) << term->scrollback();
}

// A recipe whose check keeps failing: each attempt's answer ends its own line, and the
// failure that no attempt is left starts a line of its own and fails the run.
TEST_F(TerminalReply, EachRetriedAttemptOfARecipeEndsItsLine) {
  const std::string hello = "Hello from stand.";
  for (int i = 0; i < 3; ++i) script(streamed(deltas_of(hello, 3)));
  // Outside the folder's own recipe folders, whose checks wait for the folder's trust.
  std::filesystem::create_directories(root() / "tasks");
  std::ofstream(root() / "tasks" / "stand.yaml") << "version: 1.0.0\ntitle: Stand\ndescription: d\nprompt: say hello\n"
                                                    "retry:\n  max_retries: 2\n  checks:\n    - type: shell\n      command: \"false\"\n";
  auto term = run_after_line("before", {"--recipe", "tasks/stand.yaml"});
  expect_shown(*term, "ran ");
  const std::string screen = term->scrollback();
  std::istringstream lines(screen);
  int attempts = 0;
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line == hello) ++attempts;
  }
  EXPECT_EQ(attempts, 3) << screen;
  EXPECT_TRUE(has_line(screen, "Error: Maximum retry attempts (2) exceeded. Unable to complete the task successfully."))
      << screen;
  EXPECT_TRUE(has_line(screen, "ran 1")) << screen;
  EXPECT_EQ(completions(), 3u);
}

}  // namespace
}  // namespace tovan::cli::testing
