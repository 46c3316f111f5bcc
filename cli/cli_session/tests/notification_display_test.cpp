/*
 * Covers the display of notifications that tools send while they run, at two levels. The first
 * tests drive McpNotificationDisplay, tail_lines and print_notice directly, with a console whose
 * streams are strings where drawing matters. The NotificationDispatch tests run a whole reply in
 * which a scripted tool call sends notifications, then look at what standard output received
 * before the final answer.
 */
#include "tovan/cli_session/notification_display.hpp"

#include <gmock/gmock.h>

#include <regex>
#include <sstream>

#include <tovan/output/console.hpp>

#include "session_test_support.hpp"

namespace tovan::cli_session::testing {
namespace {

using conversation::Json;
using developer::OutputStream;
using ::testing::ElementsAre;
using ::testing::Pair;

TEST(NotificationDisplay, ProgressBarsByTokenWithHundredthsOfTheReport) {
  McpNotificationDisplay display;
  // Reports are kept in hundredths: 0.5 of 1.0 gives position 50 and length 100. The next report
  // moves the position to 75, but its total of 3.0 does not change the length to 300.
  display.progress("1", 0.5, 1.0, std::nullopt);
  display.progress("1", 0.75, 3.0, std::string("reading"));
  // A negative report is held at 0, and without a total the bar has no length.
  display.progress("job", -2, std::nullopt, std::nullopt);
  ASSERT_EQ(display.bars().size(), 2u);
  const auto& first = display.bars().at("1");
  EXPECT_EQ(first.length, 100u) << "the length is fixed by the first report";
  EXPECT_EQ(first.position, 75u);
  EXPECT_EQ(first.message, "reading");
  EXPECT_EQ(display.bars().at("job").length, std::nullopt);
  EXPECT_EQ(display.bars().at("job").position, 0u);

  display.log("working");
  EXPECT_EQ(display.spinner(), "working");
  // The lines are filled by hand here so that hide has something to clear.
  display.lines().push_back("x");
  display.hide();
  EXPECT_TRUE(display.lines().empty());
  EXPECT_FALSE(display.spinner_ticking());
  EXPECT_FALSE(display.bars().at("1").ticking);
  EXPECT_EQ(display.spinner(), "working") << "hiding keeps the spinner and the bars";
}

TEST(NotificationDisplay, BarsAndTheirMessagesHaveABound) {
  std::ostringstream err;
  output::Console console;
  console.out = &err;
  console.err = &err;
  // Both this flag and the width are needed to get drawing as on a terminal of 60 columns,
  // although the output goes to a string.
  console.err_is_tty = true;
  console.width = [] { return std::optional<unsigned>(60); };
  output::ScopedConsole scope(console);
  McpNotificationDisplay display;
  display.log(std::string(500, 'l'));
  // Three times as many tokens as there are bars. The first ones keep their bars, which is why t0
  // and t1 can be used below; the others only set more_progress.
  for (std::size_t i = 0; i < 3 * kMaxProgressBars; ++i) {
    display.progress("t" + std::to_string(i), 1, 2.0, std::string(1000, 'm'));
  }
  EXPECT_EQ(display.bars().size(), kMaxProgressBars);
  EXPECT_TRUE(display.more_progress());
  // A token already shown still moves.
  display.progress("t0", 2, std::nullopt, std::nullopt);
  // The report of 2 becomes 200, and the missing message leaves the earlier one in place. That one
  // was cut from 1000 characters to the limit, with the three dots counted in it.
  EXPECT_EQ(display.bars().at("t0").position, 200u);
  EXPECT_EQ(display.bars().at("t0").message, std::string(kMaxProgressMessageChars - 3, 'm') + "...");
  // A message's control characters are shown, not written to the terminal.
  display.progress("t1", 1, 2.0, std::string("\x1b]0;owned\x07 step\r\u202e"));
  // Carriage return is spelled out too (^M): written raw, it would move the cursor to the start of
  // the row.
  EXPECT_EQ(display.bars().at("t1").message, "\\e]0;owned^G step^M\\u202e");
  EXPECT_EQ(err.str().find("\x1b]0;owned"), std::string::npos);
  const std::string drawn = err.str();
  // A redraw begins with a carriage return, so the text after the last one is the latest frame.
  const std::string last = drawn.substr(drawn.rfind("\r") + 1);
  // The bars, the line about the rest and the spinner, each within one row of the terminal.
  EXPECT_EQ(static_cast<std::size_t>(std::count(last.begin(), last.end(), '\n')), kMaxProgressBars + 2) << last;
  EXPECT_NE(last.find("more progress not shown (at most 8 bars)"), std::string::npos) << last;
  std::istringstream rows(last);
  for (std::string row; std::getline(rows, row);) {
    // Colour sequences take up no columns and are removed before the row is measured.
    const std::string shown = std::regex_replace(row, std::regex("\x1b\\[[0-9;]*m"), "");
    // Counts characters instead of bytes: UTF-8 continuation bytes have the top bits 10 and are
    // skipped, so a three-byte sign counts once.
    const auto chars = std::count_if(shown.begin(), shown.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    EXPECT_LT(chars, 60) << row;
  }
}

TEST(NotificationDisplay, TailLinesNewestFirstCleanedAndCut) {
  std::vector<developer::ShellOutputNotificationChunk> chunks = {
      {OutputStream::stdout_stream, "one\ntwo\r\n"},
      {OutputStream::stderr_stream, "\x1b[31mthree\x1b[0m\nfour that is long\n"},
  };
  // Cleaning comes before cutting, and the dots count towards the limit of 10: "\e[31mthree\e[0m"
  // keeps its first 7 visible characters, "\e[31mt", plus "...". The carriage return after "two"
  // is dropped as part of the line end, and "one" falls out because only 3 lines are wanted.
  EXPECT_THAT(tail_lines(chunks, 3, 10), ElementsAre(Pair(OutputStream::stderr_stream, "four th..."),
                                                     Pair(OutputStream::stderr_stream, "\\e[31mt..."),
                                                     Pair(OutputStream::stdout_stream, "two")));
  // A limit above the number of lines returns just the four there are; the line break that ends a
  // chunk makes no empty line.
  EXPECT_EQ(tail_lines(chunks, 9, 100).size(), 4u);
}

TEST(NotificationDisplay, NoticesArePlainWhenRedirected) {
  std::ostringstream out;
  output::Console console;
  console.out = &out;
  console.err = &out;
  output::ScopedConsole scope(console);
  print_notice("Heads up");
  // One blank line before the text, two after it and no colour sequences.
  EXPECT_EQ(out.str(), "\nHeads up\n\n\n");
}

class NotificationDispatch : public SessionFixture {
protected:
  // Runs a reply whose one tool call sends `notes`, in the given output format and turn kind.
  void reply_with(CliSession& session, Json notes, bool interactive_turn) {
    // The replies are queued in the order the agent asks for them: first the tool call, then, once
    // its result is in, the closing text. That text also marks the end of the section
    // shown_while_the_call_runs cuts out. The name is the extension "dev" and its tool "notify",
    // joined by two underscores.
    provider->push_tool_calls({{"call_1", "dev__notify", {{"notes", notes}}}});
    provider->push_text("done");
    if (interactive_turn) {
      ASSERT_TRUE(interactive(session, "go"));
    } else {
      ASSERT_TRUE(run(session.headless(user_prompt("go"))));
    }
  }

  // The lines standard output got between the tool call's arguments and the final
  // answer: the call is drawn first, its one argument `notes` indented deeper than any
  // notification's line.
  std::string shown_while_the_call_runs() {
    // Empties the captured output, so a test can call this once per reply.
    auto text = take_out();
    const std::string argument = "    notes:\n";
    const auto start = text.find(argument);
    // Returns a sentence instead of an empty string, so that a test expecting no output fails when
    // the call was never drawn.
    if (start == std::string::npos) return "no tool call drawn: " + text;
    // Searched from the end, because a notification such as "step done" ends in the same
    // characters.
    const auto end = text.rfind("done\n");
    std::istringstream lines(text.substr(start + argument.size(), end - start - argument.size()));
    std::string out;
    for (std::string line; std::getline(lines, line);) {
      // The items of `notes` are indented by eight spaces or more and are left out, otherwise the
      // notification texts inside the arguments would look like printed ones. Notifications are
      // indented by four and stay; blank lines go.
      if (!line.empty() && !line.starts_with("        ")) out += line + "\n";
    }
    return out;
  }
};

// Wraps a payload as an MCP logging notification, with the payload under params.data.
Json log_note(Json data) { return {{"method", "notifications/message"}, {"params", {{"level", "info"}, {"data", data}}}}; }

TEST_F(NotificationDispatch, TaskAndShellLinesPrintDimAndOtherKindsAreDropped) {
  auto session = make_session();
  // One call sends every kind at once: the shell line and the task summary must appear, while a
  // log with the type "other" must leave no trace.
  reply_with(session,
             Json::array({log_note({{"output", "step done"}, {"type", "shell_output"}}),
                          log_note({{"output", "ignored"}, {"type", "other"}}),
                          log_note({{"subtype", "line_output"}, {"task_id", "t"}, {"output", 7}}),
                          log_note({{"subtype", "tasks_complete"},
                                    {"stats", {{"total", 1}, {"completed", 1}, {"failed", 0}, {"success_rate", 100}}},
                                    {"failed_tasks", Json::array()}}),
                          {{"method", "custom/other"}, {"params", {{"x", 1}}}}}),
             false);
  auto shown = shown_while_the_call_runs();
  EXPECT_THAT(shown, ::testing::HasSubstr("    step done\n"));
  EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("ignored")));
  EXPECT_THAT(shown, ::testing::HasSubstr("    Execution Complete!\n"));
  EXPECT_THAT(shown, ::testing::HasSubstr("    Total Tasks: 1\n"));
}

TEST_F(NotificationDispatch, JsonModeStillDropsShellAndTaskText) {
  auto session = make_session(provider::TovanMode::Auto, [](CliSessionOptions& o) { o.settings.output_format = OutputFormat::Json; });
  reply_with(session, Json::array({log_note({{"output", "step done"}, {"type", "shell_output"}})}), false);
  // The whole captured output has to parse as one JSON document, so a stray notification line
  // would already fail here.
  auto doc = Json::parse(take_out());
  EXPECT_EQ(doc["metadata"]["status"], "completed") << "only the document is printed";
}

TEST_F(NotificationDispatch, ShellOutputIsQuietAboveTheMinimumPriority) {
  // The fixture has built its config by now, so the value has to be looked up later than that. The
  // other tests leave it unset and see the line printed.
  env.set("TOVAN_CLI_MIN_PRIORITY", "0.1");
  auto session = make_session();
  reply_with(session, Json::array({log_note({{"output", "step done"}, {"type", "shell_output"}})}), false);
  EXPECT_EQ(shown_while_the_call_runs(), "");
}

TEST_F(NotificationDispatch, ASubagentReportPrintsInAnInteractiveTurn) {
  auto session = make_session();
  reply_with(session, Json::array({log_note({{"message", "started"}, {"type", "subagent_created"}, {"subagent_id", "w_2"}})}),
             true);
  EXPECT_THAT(shown_while_the_call_runs(), ::testing::HasSubstr("\xF0\x9F\xA4\x96 started\n"));
}

}  // namespace
}  // namespace tovan::cli_session::testing
