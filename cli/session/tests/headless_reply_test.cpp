/*
 * Runs run_headless_reply on a real async runtime against a scripted reply and checks the written
 * lines, the returned error and the conversation. one_round yields a fixed list of events and can
 * fail after the last one. The fixture's run spawns it as a stream, builds a non-interactive turn
 * around the test's Capture and blocks until the reply is over. The answerers passed in decide
 * whether the scripted tool confirmation lets the reply go on.
 */
#include "tovan/cli_session/headless_reply.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"

namespace tovan::cli_session {
namespace {

using conversation::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Capture {
  std::vector<std::string> lines;
  OutputSink sink() {
    // The sink points back to this Capture, which therefore has to outlive the run.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

NotificationTexts texts() {
  return NotificationTexts{[](const Json& data) { return data.is_string() ? data.get<std::string>() : data.dump(); },
                           [](std::string_view id, std::string_view tool) {
                             return std::string(id) + " -> " + std::string(tool);
                           }};
}

mcp::Notification notification(std::string method, Json params) { return {std::move(method), std::move(params)}; }

// What a reply of one tool round looks like on the stream.
std::vector<agent::AgentEvent> one_round_events() {
  // The order matters to the tests: a text part, a confirmation, a log, a progress report, two
  // events that show nothing, and a second text part with the first one's id.
  std::vector<agent::AgentEvent> events;
  events.emplace_back(agent::MessageEvent{Message::assistant().with_id("a").with_created(2).with_text("Looking")});
  events.emplace_back(agent::MessageEvent{Message::assistant().with_created(2).with_content(
      conversation::ActionRequired{conversation::ToolConfirmation{"c1", "shell", Json::object(), {}}})});
  events.emplace_back(
      agent::McpNotification{"t1", notification("notifications/message", {{"level", "info"}, {"data", "building"}})});
  events.emplace_back(agent::McpNotification{
      "t1", notification("notifications/progress", {{"progressToken", 1}, {"progress", 2}, {"total", 4}})});
  // This method is neither a log nor progress, so it must not produce a line; the same goes for
  // the stats after it.
  events.emplace_back(agent::McpNotification{"t1", notification("notifications/resources/updated", Json::object())});
  events.emplace_back(agent::TurnStats{});
  events.emplace_back(agent::MessageEvent{Message::assistant().with_id("a").with_created(2).with_text(" done")});
  return events;
}

async::Task<Result<void>> one_round(agent::ReplySink out, bool fail_at_end) {
  auto events = one_round_events();
  for (auto& event : events) {
    // Each yield is awaited before the next, which keeps the events in order.
    co_await out.yield(std::move(event));
  }
  if (fail_at_end) {
    // The failure comes after all events, so a failed run has still written its messages and
    // notifications.
    co_return std::unexpected(Error("provider went away"));
  }
  co_return Result<void>{};
}

// An empty result lets the reply continue, while a text, as in refuse, ends it.
async::Task<std::optional<std::string>> no_refusal(const Message&) { co_return std::nullopt; }
async::Task<std::optional<std::string>> refuse(const Message&) { co_return approval_required_error("approve"); }
async::Task<void> ignore_elicitation(const Message&) { co_return; }

class HeadlessReplyTest : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 2}};

  std::optional<std::string> run(OutputMode mode, conversation::Conversation& conv, Capture& out, bool fail_at_end,
                                 HeadlessAnswerers answerers, async::CancellationToken cancel = {}) {
    // The turn and the answerers are passed to the coroutine by reference. That holds because
    // block_on returns only when the coroutine has finished, while both are still alive in this
    // frame.
    HeadlessTurn turn(mode, false, conv, out.sink(), texts());
    auto stream = agent::ReplyStream::spawn(runtime.executor(), one_round, fail_at_end);
    // Both cache counts are empty, so their keys must be missing from the complete event.
    auto totals = []() -> std::optional<UsageTotals> { return UsageTotals{12, 5, 7, {}, {}, 0.25}; };
    return runtime.block_on(run_headless_reply(std::move(stream), turn, answerers, std::move(cancel), totals));
  }
};

TEST_F(HeadlessReplyTest, StreamJsonWritesEachPartAndNotificationThenCompletes) {
  conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
  Capture out;
  auto error = run(OutputMode::StreamJson, conv, out, false, {no_refusal, ignore_elicitation});
  EXPECT_FALSE(error);
  // Seven events give four lines, two messages and two notifications, and finish adds the fifth.
  // The confirmation, the resource update and the stats write nothing.
  ASSERT_EQ(out.lines.size(), 5u);
  EXPECT_THAT(out.lines[0], HasSubstr(R"("text":"Looking")"));
  // The request id "t1" appears as the extension_id.
  EXPECT_EQ(out.lines[1], R"({"type":"notification","extension_id":"t1","log":{"message":"building"}})" "\n");
  EXPECT_EQ(out.lines[2],
            R"({"type":"notification","extension_id":"t1","progress":{"progress":2.0,"total":4.0,"message":null}})" "\n");
  EXPECT_THAT(out.lines[3], HasSubstr(R"("text":" done")"));
  EXPECT_EQ(out.lines[4], R"({"type":"complete","total_tokens":12,"input_tokens":5,"output_tokens":7,"cost_usd":0.25})" "\n");
  // The two parts of message "a" were merged in the conversation; the confirmation was not kept.
  ASSERT_EQ(conv.messages().size(), 2u);
}

TEST_F(HeadlessReplyTest, AStreamErrorEndsWithAnErrorEventAndFailsTheRun) {
  conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
  Capture out;
  auto error = run(OutputMode::StreamJson, conv, out, true, {no_refusal, ignore_elicitation});
  EXPECT_EQ(error, "provider went away");
  ASSERT_FALSE(out.lines.empty());
  // Lines for the earlier events come first, so only the last one is compared.
  EXPECT_EQ(out.lines.back(), R"({"type":"error","error":"provider went away"})" "\n");

  Capture json;
  conversation::Conversation again({Message::user().with_created(1).with_text("hi")});
  // The same failure in json mode must still give one document, with the failure shown in its
  // status.
  EXPECT_EQ(run(OutputMode::Json, again, json, true, {no_refusal, ignore_elicitation}), "provider went away");
  ASSERT_EQ(json.lines.size(), 1u);
  EXPECT_THAT(json.lines[0], HasSubstr(R"("status": "error")"));
}

TEST_F(HeadlessReplyTest, ARefusedConfirmationEndsTheRunWithoutAClosingLine) {
  conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
  Capture out;
  auto error = run(OutputMode::StreamJson, conv, out, false, {refuse, ignore_elicitation});
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("TovanMode::approve"));
  // The confirmation is the second event, and refusing it skips finish, so no error event follows
  // the first message.
  ASSERT_EQ(out.lines.size(), 1u);  // only the message before the confirmation
}

TEST_F(HeadlessReplyTest, ACancelledTurnIsInterrupted) {
  conversation::Conversation conv({Message::user().with_created(1).with_text("hi")});
  Capture out;
  async::CancellationSource source;
  // The token is cancelled before the run starts, so cancellation has to win over the first stream
  // item and no message line may appear.
  source.cancel();
  auto error = run(OutputMode::StreamJson, conv, out, false, {no_refusal, ignore_elicitation}, source.token());
  EXPECT_EQ(error, "Headless run interrupted");
  EXPECT_THAT(out.lines, ElementsAre(R"({"type":"error","error":"Headless run interrupted"})" "\n"));
}

TEST(ExtensionNotificationTest, OnlyLogAndProgressAreShown) {
  // The level is not carried over; only the data is, and it may be an object as well as a string.
  auto log = extension_notification_of(notification("notifications/message", {{"level", "info"}, {"data", {{"a", 1}}}}));
  ASSERT_TRUE(log);
  EXPECT_EQ(std::get<LoggingNotification>(*log).data, (Json{{"a", 1}}));
  auto progress = extension_notification_of(
      notification("notifications/progress", {{"progressToken", "p"}, {"progress", 0.5}, {"message", "half"}}));
  ASSERT_TRUE(progress);
  const auto& p = std::get<ProgressNotification>(*progress);
  EXPECT_EQ(p.progress, 0.5);
  // The notification has no total, which must come out as empty and not as zero.
  EXPECT_FALSE(p.total);
  EXPECT_EQ(p.message, "half");
  // Progress that is not a number makes the whole notification useless, so it is dropped.
  EXPECT_FALSE(extension_notification_of(notification("notifications/progress", {{"progress", "lots"}})));
  // A well-formed notification with another method is not shown either.
  EXPECT_FALSE(extension_notification_of(notification("notifications/cancelled", Json::object())));
}

}  // namespace
}  // namespace tovan::cli_session
