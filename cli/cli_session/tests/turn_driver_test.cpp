/*
 * Runs whole turns of a command line session against a scripted model and checks what reaches
 * standard output, standard error, the log, the hooks and the stored conversation. A test queues
 * the model's replies and the user's answers first, then drives the turn through `headless` or
 * `interactive`, since the turn consumes what was queued. The same event can end differently in
 * the two: a broken reply stream fails a headless run but is shown and repaired in a chat. Output
 * and log captures are emptied when taken, so the place of each take decides what a later check
 * sees.
 */
#include <thread>

#include <gmock/gmock.h>

#include <tovan/async/timer.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/log_capture/log_capture.hpp>

#include "session_test_support.hpp"

namespace tovan::cli_session::testing {
namespace {

using namespace std::chrono_literals;
using conversation::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Expects one complete JSON document per line. The newline that ends the text adds no extra entry,
// but a blank line in the middle would reach the parser as empty text.
std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

std::vector<std::string> event_types(const std::vector<Json>& lines) {
  std::vector<std::string> types;
  for (const auto& l : lines) types.push_back(l["type"].get<std::string>());
  return types;
}

// Keeps the lines in their original order and copies them, so one captured log can be filtered
// several times.
std::vector<std::string> with(const std::vector<std::string>& lines, std::string_view needle) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The captured log lines holding `needle`; the capture is emptied.
std::vector<std::string> logged_lines_with(std::string_view needle) {
  // Lines that do not match are dropped as well, so a second call with another needle sees only
  // what was logged in between. To check two needles over the same lines, take the log once and
  // use `with`.
  return with(tovan::log_capture::LogCapture::get().take(), needle);
}

// GoogleTest builds a new fixture object for each test. The log capture is reached through `get()`
// and not through the fixture, which is why tests that count log lines empty it first.
class TurnDriver : public SessionFixture {};

TEST_F(TurnDriver, HeadlessTextTurnRendersTheReplyAndFiresSessionEnd) {
  auto session = make_session();
  provider->push_text("Hello there");
  ASSERT_TRUE(run(session.headless(user_prompt("hi"))));
  EXPECT_THAT(take_out(), HasSubstr("Hello there"));
  // An assertion and not an expectation, because the checks below index into the messages.
  ASSERT_EQ(session.conversation.size(), 2u);
  // The prompt's text went to the agent, which stored it; the command line keeps the
  // message without it, under the stored id.
  const auto& kept = session.conversation.messages()[0];
  EXPECT_EQ(kept.as_concat_text(), "");
  auto stored = storage->get_session(session_id, true);
  ASSERT_TRUE(stored);
  ASSERT_FALSE(stored->conversation->empty());
  EXPECT_EQ(stored->conversation->front().as_concat_text(), "hi");
  EXPECT_EQ(stored->conversation->front().id, kept.id);
  EXPECT_EQ(session.conversation.last()->as_concat_text(), "Hello there");
  EXPECT_THAT(hooks->runs, ::testing::Contains("SessionEnd"));
  EXPECT_EQ(bells.load(), 0) << "no bell without a terminal";
}

TEST_F(TurnDriver, AFailedHeadlessTurnStillFiresSessionEndAndReturnsTheStreamError) {
  auto session = make_session();
  // The stored session goes away while the model answers: storing the answer fails the
  // reply stream.
  provider->set_request_hook([this] { ASSERT_TRUE(storage->delete_session(session_id)); });
  provider->push_text("lost");
  auto done = run(session.headless(user_prompt("hi")));
  ASSERT_FALSE(done);
  EXPECT_THAT(hooks->runs, ::testing::Contains("SessionEnd"));
  // Shown here once: the caller leaves it out. Standard output has none of the chat's
  // notice nor its repair line.
  EXPECT_EQ(take_err(), "Error: " + done.error().message() + "\n");
  EXPECT_TRUE(session.error_shown);
  const std::string out = take_out();
  EXPECT_THAT(out, Not(HasSubstr("The error above was an exception")));
  EXPECT_THAT(out, Not(HasSubstr("what would you like me to do?")));
}

TEST_F(TurnDriver, StreamJsonWritesEachMessageAndNotificationThenCompletes) {
  auto session = make_session(provider::TovanMode::Auto, [](CliSessionOptions& o) { o.settings.output_format = OutputFormat::StreamJson; });
  // One progress report, one plain log message and one subagent tool request, which together cover
  // three ways a notification is rendered. The last has no `level` and must still be written.
  Json notes = Json::array({
      {{"method", "notifications/progress"}, {"params", {{"progressToken", 1}, {"progress", 1}, {"total", 2}}}},
      {{"method", "notifications/message"}, {"params", {{"level", "info"}, {"data", "working"}}}},
      {{"method", "notifications/message"},
       {"params",
        {{"data", {{"type", "subagent_tool_request"}, {"subagent_id", "worker_1"}, {"tool_call", {{"name", "dev__echo"}}}}}}}},
  });
  // The replies are used in order: the first makes the model call the tool, the second answers
  // once the tool's result has been sent back.
  provider->push_tool_calls({{"call_1", "dev__notify", {{"notes", notes}}}});
  provider->push_text("done");
  ASSERT_TRUE(run(session.headless(user_prompt("go"))));
  auto lines = json_lines(take_out());
  // The call's request, its notifications, its response, the answer.
  EXPECT_THAT(event_types(lines), ElementsAre("message", "notification", "notification", "notification", "message",
                                              "message", "complete"));
  EXPECT_EQ(lines[0]["message"]["content"][0]["type"], "toolRequest");
  EXPECT_EQ(lines[1]["extension_id"], "call_1");
  // `message` is written as null when the notification had none, so readers of the stream find the
  // key either way.
  EXPECT_EQ(lines[1]["progress"], (Json{{"progress", 1.0}, {"total", 2.0}, {"message", nullptr}}));
  EXPECT_EQ(lines[2]["log"]["message"], "working");
  // The line is built from the request's fields: `worker_1` is shortened to 1, and `dev__echo` is
  // split at the double underscore and shown with the tool before its prefix.
  EXPECT_EQ(lines[3]["log"]["message"], "[subagent:1] echo | dev");
  EXPECT_EQ(lines[4]["message"]["content"][0]["type"], "toolResponse");
  EXPECT_EQ(lines[5]["message"]["content"][0]["text"], "done");
  // The session tree's totals are always present: 0 for a turn that reported no usage.
  EXPECT_EQ(lines[6]["total_tokens"], 0);
}

TEST_F(TurnDriver, JsonModePrintsOnlyTheDocumentAtTheEnd) {
  auto session = make_session(provider::TovanMode::Auto, [](CliSessionOptions& o) { o.settings.output_format = OutputFormat::Json; });
  provider->push_text("answer");
  ASSERT_TRUE(run(session.headless(user_prompt("question"))));
  // The whole of standard output is parsed as one document, so a stray line of chat text before or
  // after it would break the test.
  auto doc = Json::parse(take_out());
  ASSERT_EQ(doc["messages"].size(), 2u);
  EXPECT_EQ(doc["messages"][1]["content"][0]["text"], "answer");
  EXPECT_EQ(doc["metadata"]["status"], "completed");
  EXPECT_TRUE(doc["metadata"].contains("total_tokens"));
}

TEST_F(TurnDriver, AnInterruptedJsonRunPrintsAnErrorDocumentAndFails) {
  auto session = make_session(provider::TovanMode::Auto, [](CliSessionOptions& o) { o.settings.output_format = OutputFormat::Json; });
  // Ctrl+C while the reply waits on a tool call that only ends when it is cancelled.
  provider->push_tool_calls({{"w1", "dev__wait", {}}});
  provider->set_request_hook([this] { interrupt.cancel(); });
  // An interrupted run both fails and prints its document, so a reader of standard output still
  // gets valid JSON with the status `error`.
  auto done = run(session.headless(user_prompt("question")));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Headless run interrupted");
  auto doc = Json::parse(take_out());
  EXPECT_EQ(doc["metadata"]["status"], "error");
  // The document lists what was said: the prompt, and no line the model did not send.
  ASSERT_EQ(doc["messages"].size(), 1u) << doc.dump();
  EXPECT_EQ(doc["messages"][0]["role"], "user");
  EXPECT_EQ(doc.dump().find("what would you like me to do?"), std::string::npos) << doc.dump();
}

TEST_F(TurnDriver, ALastMessageWithAnErrorItemFailsAHeadlessRun) {
  auto session = make_session(provider::TovanMode::Auto, [](CliSessionOptions& o) { o.settings.output_format = OutputFormat::StreamJson; });
  // The model's reply arrives normally here and the stream does not break; the failure comes from
  // the error item inside the message, whose text becomes the error of the run.
  auto failed = conversation::Message::assistant();
  failed.content.push_back(conversation::ErrorContent{conversation::ErrorContentKind::Other, "quota gone"});
  provider->push_message(failed);
  auto done = run(session.headless(user_prompt("hi")));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "quota gone");
  auto lines = json_lines(take_out());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (Json{{"type", "error"}, {"error", "quota gone"}})) << "an error event and no complete";
}

TEST_F(TurnDriver, ToolCallsAreLoggedWithTheirNames) {
  auto session = make_session();
  provider->push_tool_calls({{"call_1", "dev__echo", {{"text", "x"}}}});
  provider->push_text("ok");
  // Drops what was logged while the session was set up, so the counts of one below belong to this
  // turn alone.
  tovan::log_capture::LogCapture::get().take();
  ASSERT_TRUE(run(session.headless(user_prompt("echo"))));
  // Taken once and filtered twice, because taking empties the capture and a second take would miss
  // the completion lines.
  const auto logged = tovan::log_capture::LogCapture::get().take();
  auto started = with(logged, "Tool call started");
  auto completed = with(logged, "Tool call completed");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0], HasSubstr("tool_name=dev__echo"));
  EXPECT_THAT(started[0], HasSubstr("monotonic_counter.tovan.tool_calls=1"));
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_THAT(completed[0], HasSubstr("tool_name=dev__echo"));
  EXPECT_THAT(completed[0], HasSubstr("result=success"));
  EXPECT_THAT(completed[0], HasSubstr("monotonic_counter.tovan.tool_completions=1"));
}

TEST_F(TurnDriver, HeadlessConfirmationsAreAllowedUnlessTheModeNeedsATerminal) {
  {
    // The session is built with `Approve`, yet the call runs without a question as long as the
    // fixture's `approval_mode` keeps its initial value.
    auto session = make_session(provider::TovanMode::Approve);
    provider->push_tool_calls({{"c1", "dev__echo", {{"text", "a"}}}});
    provider->push_text("done");
    tovan::log_capture::LogCapture::get().take();
    ASSERT_TRUE(run(session.headless(user_prompt("go"))));
    EXPECT_EQ(source->calls.load(), 1);
    EXPECT_EQ(logged_lines_with("Tool confirmation required in non-interactive mode, auto-allowing").size(), 1u);
  }
  for (auto mode : {provider::TovanMode::Approve, provider::TovanMode::SmartApprove}) {
    auto session = make_session(provider::TovanMode::Approve, [](CliSessionOptions& o) { o.settings.output_format = OutputFormat::Json; });
    // This value decides the outcome, not the mode the session was built with: that stays
    // `Approve` in both rounds, while the second round's message names `smart_approve`.
    approval_mode = mode;
    provider->push_tool_calls({{"c2", "dev__echo", {}}});
    // Discards the output left by the block above or the previous round, since the last check
    // needs standard output to be empty.
    take_out();
    auto done = run(session.headless(user_prompt("go")));
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().message(),
                ::testing::StartsWith(std::string("Tool approval required in non-interactive mode with TovanMode::") +
                                      (mode == provider::TovanMode::Approve ? "approve." : "smart_approve.")));
    EXPECT_EQ(take_out(), "") << "no result document";
  }
}

TEST_F(TurnDriver, InteractiveApprovalAsksAndDeliversTheAnswer) {
  auto session = make_session(provider::TovanMode::Approve);
  provider->push_tool_calls({{"c1", "dev__echo", {{"text", "a\xE2\x80\xAE"}}}});
  provider->push_text("after deny");
  // The answer is a zero-based index into the labels checked below, so 2 picks the third. Denying
  // does not end the turn: the model is asked again and its second reply becomes the last message.
  prompts->answers.push_back(2);  // Deny
  ASSERT_TRUE(interactive(session, "try"));
  EXPECT_EQ(source->calls.load(), 0);
  ASSERT_EQ(prompts->questions.size(), 1u);
  EXPECT_EQ(prompts->questions[0], "Tovan would like to call the above tool, do you allow?");
  EXPECT_THAT(prompts->labels[0],
              ElementsAre("Allow \xE2\x80\x94 Allow the tool call once", "Always Allow \xE2\x80\x94 Always allow the tool call",
                          "Deny \xE2\x80\x94 Deny the tool call",
                          "Cancel \xE2\x80\x94 Cancel the AI response and tool call"));
  EXPECT_EQ(take_err(),
            "\n  Tool approval request\n"
            "    {\n"
            "      \"tool_name\": \"dev__echo\",\n"
            "      \"arguments\": {\n"
            "        \"text\": \"a\\u202e\"\n"
            "      }\n"
            "    }\n\n");
  EXPECT_EQ(session.conversation.last()->as_concat_text(), "after deny");
  EXPECT_EQ(bells.load(), 2) << "the approval and the end of the turn";
  // MatchesRegex has to match the entire text, so the leading group takes up everything printed
  // before the elapsed time, which must come last.
  EXPECT_THAT(take_out(), ::testing::MatchesRegex("(.|\n)*\n  \xE2\x8F\xB1 [0-9]+\\.[0-9][0-9]s\n"));
}

TEST_F(TurnDriver, CancellingAnApprovalStoresTheCancellationAndEndsTheTurn) {
  auto session = make_session(provider::TovanMode::Approve);
  provider->push_tool_calls({{"c1", "dev__echo", {}}});
  // The flag in the error separates the two cases of this test: true means the user cancelled and
  // the turn ends without an error, false makes the failure the turn's own result. No further
  // model reply is queued, because a cancelled turn does not ask for one.
  prompts->answers.push_back(std::unexpected(output::PromptError{true, "interrupted"}));
  ASSERT_TRUE(interactive(session, "try"));
  EXPECT_EQ(source->calls.load(), 0);
  EXPECT_THAT(take_out(), HasSubstr("\nTool call cancelled. Returning to chat...\n\n\n"));
  // Reads the stored messages, since the cancellation has to be kept there as the response to call
  // `c1` and not only be shown on screen.
  const auto messages = stored();
  const auto& last = messages.back();
  ASSERT_EQ(last.content.size(), 1u);
  const auto& response = std::get<conversation::ToolResponse>(last.content[0]);
  EXPECT_EQ(response.id, "c1");
  ASSERT_FALSE(response.tool_result);
  EXPECT_EQ(response.tool_result.error().code, conversation::kInvalidRequest);
  EXPECT_EQ(response.tool_result.error().message, "Tool call cancelled by user");

  // Any other prompt failure is the turn's error.
  provider->push_tool_calls({{"c2", "dev__echo", {}}});
  prompts->answers.push_back(std::unexpected(output::PromptError{false, "terminal gone"}));
  auto done = interactive(session, "again");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "terminal gone");
}

TEST_F(TurnDriver, AnInteractiveStreamErrorIsShownRepairedAndNotReturned) {
  auto session = make_session();
  provider->set_request_hook([this] { ASSERT_TRUE(storage->delete_session(session_id)); });
  provider->push_text("lost");
  // The turn counts as successful although its stream failed, so the chat can go on; the same
  // failure in a headless run is returned to the caller.
  ASSERT_TRUE(interactive(session, "hello"));
  EXPECT_THAT(take_err(), ::testing::StartsWith("Error: "));
  EXPECT_THAT(take_out(), HasSubstr("We've removed the conversation up to the most recent user message"));
  // The answer arrived before storing it failed: a text answer needs no repair.
  ASSERT_EQ(session.conversation.size(), 2u);
  EXPECT_EQ(session.conversation.last()->as_concat_text(), "lost");
  EXPECT_EQ(bells.load(), 1);
}

TEST_F(TurnDriver, StreamErrorsAreShownOrWrittenAsEvents) {
  auto session = make_session();
  tovan::log_capture::LogCapture::get().take();
  // Only the outer context is printed, but the notice still appears, so the check for an exceeded
  // context length must look at the cause beneath it.
  session.handle_stream_error(Error("Context length exceeded: too long").context("Failed to reply"), false);
  EXPECT_EQ(take_err(), "Error: Failed to reply\n");
  EXPECT_EQ(take_out(), "\nCompaction requested. Should have happened in the agent!\n\n\n");
  EXPECT_EQ(logged_lines_with("Compaction requested").size(), 1u);

  // With true the error is written as a JSON event on standard output. The notice is then left out
  // of the output, where plain text would break the line format, and appears in the log alone.
  session.handle_stream_error(Error("Context length exceeded: again"), true);
  EXPECT_EQ(take_out(), "{\"type\":\"error\",\"error\":\"Context length exceeded: again\"}\n");
  EXPECT_EQ(take_err(), "");
  EXPECT_EQ(logged_lines_with("Compaction requested").size(), 1u) << "logged with an event too";

  // A JSON run keeps standard output for its document: the notice is only logged.
  auto json_session = make_session(provider::TovanMode::Auto, [](CliSessionOptions& o) { o.settings.output_format = OutputFormat::Json; });
  json_session.handle_stream_error(Error("Context length exceeded: once more"), false);
  EXPECT_EQ(take_out(), "");
  EXPECT_EQ(take_err(), "Error: Context length exceeded: once more\n");
  EXPECT_EQ(logged_lines_with("Compaction requested").size(), 1u);
}

TEST_F(TurnDriver, AnElicitationIsAnsweredAtTheTerminal) {
  {
    auto session = make_session();
    provider->push_tool_calls({{"c1", "dev__ask", {}}});
    provider->push_text("thanks");
    prompts->confirms.push_back(true);
    ASSERT_TRUE(interactive(session, "go"));
    ASSERT_EQ(prompts->questions.size(), 1u);
    EXPECT_EQ(session.conversation.last()->as_concat_text(), "thanks");
    // Request 0 brought the tool call; request 1 is the follow-up, whose last message carries the
    // user's answer back as the tool's response.
    const auto texts = provider->requests().at(1).messages;
    EXPECT_THAT(texts.back().content.size(), 1u);
    const auto& response = std::get<conversation::ToolResponse>(texts.back().content[0]);
    ASSERT_TRUE(response.tool_result);
    EXPECT_THAT(std::get<conversation::TextContent>(response.tool_result->content.at(0)).text,
                ::testing::StartsWith("answer: "));
  }
}

// Dropping the reply stops the waiting question and the call: nothing of the tool round
// is left for the runtime to wait out when it stops.
TEST_F(TurnDriver, AnElicitationWithoutATerminalEndsTheTurnWithAnError) {
  {
    auto session = make_session();
    provider->push_tool_calls({{"c2", "dev__ask", {}}});
    tovan::log_capture::LogCapture::get().take();
    auto done = run(session.headless(user_prompt("go")));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), "Elicitation requested but no interactive terminal is available to collect user input");
    EXPECT_EQ(logged_lines_with("Elicitation requested in non-interactive mode, cancelling").size(), 1u);
    // The question is withdrawn well before its own two-second deadline.
    for (int i = 0; i < 100 && source->questions->pending_count() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(source->questions->pending_count(), 0u);
  }
}

TEST_F(TurnDriver, AnEmptyConversationHasNoMessageToSend) {
  auto session = make_session();
  // Called directly because `headless` takes a prompt and adds it first, which would leave the
  // conversation no longer empty.
  auto done = run(session.process_agent_response(async::CancellationSource(), false));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "No user message");
}

}  // namespace
}  // namespace tovan::cli_session::testing
