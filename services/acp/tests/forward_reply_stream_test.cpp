// The forwarding of one turn's event stream, fed by a scripted stream: what reaches the
// client, in order, how the turn ends, and where it stops.
#include <gmock/gmock.h>

#include <tovan/acp_protocol/message_payloads.hpp>
#include <tovan/acp/prompt_turn.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using reply_stream::AgentEvent;
using conversation::Message;
using testing::parse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// The scripted stream: yields the events in order and then ends, with the error if one is given. A
// failure therefore comes after all the events. The arguments are taken by value because the
// coroutine needs them after `spawn` has returned.
async::Task<Result<void>> play(async::EventSink<AgentEvent> out, std::vector<AgentEvent> events,
                               std::optional<std::string> error) {
  for (auto& e : events) co_await out.yield(std::move(e));
  if (error) co_return std::unexpected(tovan::Error(*error));
  co_return Result<void>{};
}

AgentEvent message(Message m) { return reply_stream::MessageEvent{std::move(m)}; }
// `limit` marks the message as cut off by the output-token limit, which decides the turn's stop
// reason.
AgentEvent assistant_text(std::string text, bool limit = false) {
  Message m = Message::assistant().with_text(std::move(text));
  m.metadata.output_token_limit_reached = limit;
  return message(std::move(m));
}

class ForwardTest : public testing::ServerFixture {
protected:
  std::shared_ptr<agent::Agent> agent;
  acp_protocol::ConnectionHandle connection;

  // Custom notifications are switched on so that the program's own updates reach the client and
  // can be seen by `drain`. The connection can be read from the server only after the first
  // message, and "s1" must be registered because forwarding for an unknown session is refused.
  void SetUp() override {
    ServerFixture::SetUp();
    connect();
    ASSERT_TRUE(ask(1, "initialize", parse(R"({"protocolVersion":1,"clientCapabilities":{"_meta":)"
                                           R"({"tovan":{"customNotifications":true}}}})")));
    connection = *server->client_connection.get();
    agent = agent::Agent::create({.sessions = server->session_manager});
    runtime.block_on(server->register_session_agent("s1", agent));
  }

  // Runs one whole turn and returns how it ended. The default token is new and not cancelled.
  // Since this blocks until the turn is over, what was sent can be collected afterwards with
  // `drain`.
  std::expected<TurnEnd, acp_protocol::Error> forward(std::vector<AgentEvent> events, std::optional<std::string> error = {},
                                        async::CancellationSource token = {}) {
    auto stream = reply_stream::ReplyStream::spawn(runtime.executor(), play, std::move(events), std::move(error));
    return runtime.block_on(forward_reply_stream(*server, connection, "s1", agent, token, std::move(stream)));
  }

  // What arrived: each update's kind, with a chunk's text or a tool call's id.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (true) {
      // There is no end marker, so 150 ms without a message counts as the end, as does a closed
      // stream. Every call therefore waits at least that long on an open connection.
      auto got = runtime.block_on(async::with_timeout(client->receive(), 150ms));
      if (!got || !*got) return out;
      auto* n = std::get_if<mcp::Notification>(&**got);
      if (!n) {
        out.push_back("other");
        continue;
      }
      const Json& update = (*n->params)["update"];
      // Updates sent by any other method than the standard one get the prefix "own:", so the
      // expected lists also check which channel was used.
      std::string entry = (n->method == "session/update" ? "" : "own:") + update["sessionUpdate"].get<std::string>();
      // Text is read only where the content is a single object; updates with other content are
      // listed by their kind alone.
      if (update.contains("content") && update["content"].is_object()) {
        entry += " " + update["content"]["text"].get<std::string>();
      }
      if (update.contains("toolCallId")) entry += " " + update["toolCallId"].get<std::string>();
      out.push_back(entry);
    }
  }
};

TEST_F(ForwardTest, EndsAndStopReasons) {
  // A stream without events is a normal end, not an error.
  auto empty = forward({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->cancelled);
  EXPECT_EQ(empty->stop_reason, "end_turn");
  EXPECT_THAT(drain(), IsEmpty());

  // Cancelled before the first item: nothing of it is sent.
  async::CancellationSource cancelled;
  cancelled.cancel();
  // The message carries the limit mark, yet the stop reason stays "end_turn": a cancelled turn
  // does not look at an item it didn't forward.
  auto early = forward({assistant_text("never", true)}, std::nullopt, cancelled);
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->cancelled);
  EXPECT_EQ(early->stop_reason, "end_turn");
  EXPECT_THAT(drain(), IsEmpty());

  // The last assistant message decides.
  auto last = forward({assistant_text("cut", true), assistant_text("whole")});
  EXPECT_EQ(last->stop_reason, "end_turn");
  EXPECT_THAT(drain(), ElementsAre("agent_message_chunk cut", "agent_message_chunk whole"));

  // A message cut off before it had any text. The client would see nothing, so a fixed sentence is
  // sent in its place, and the stop reason becomes "max_tokens".
  Message empty_cut = Message::assistant();
  empty_cut.metadata.output_token_limit_reached = true;
  auto cut = forward({message(empty_cut)});
  EXPECT_EQ(cut->stop_reason, "max_tokens");
  EXPECT_THAT(drain(), ElementsAre("agent_message_chunk Response stopped because the model reached its output-token limit."));
}

TEST_F(ForwardTest, ItemsGoOutInStreamOrderByKind) {
  // One message with two kinds of content, which leave as two updates in the order of the content.
  Message user = Message::user().with_text("question");
  user.content.push_back(conversation::thinking_content("pondering", "sig"));
  reply_stream::SessionMetrics usage{"s1", "m1", conversation::MessageUsage{}};
  reply_stream::McpNotification progress{"t1", mcp::Notification{"notifications/progress", parse(R"({"progress":1})")}};
  // Answers a tool call that was not requested earlier in this stream; its update is sent all the
  // same.
  Message response = Message::user().with_content(conversation::tool_response_content("orphan", conversation::CallToolResult{}));
  conversation::SystemNotificationContent notice{conversation::SystemNotificationType::InlineMessage, "heads up", {}};
  // The client named no form elicitation in `SetUp`, so the question does not appear among the
  // updates. The notice behind it in the same message still goes out.
  Message asking = Message::assistant().with_content(
      conversation::ActionRequired{conversation::Elicitation{"e1", "Name?", parse(R"({"type":"object"})")}});
  asking.content.push_back(notice);
  auto done = forward({message(user), usage, progress, message(response), message(asking), assistant_text("after")});
  ASSERT_TRUE(done) << done.error().display();
  // The elicitation is settled at once and the items after it follow.
  EXPECT_THAT(drain(), ElementsAre("user_message_chunk question", "agent_thought_chunk pondering", "own:message_usage",
                                   "tool_call_update t1", "tool_call_update orphan", "own:status_message",
                                   "agent_message_chunk after"));
}

TEST_F(ForwardTest, FailuresStopTheTurnWhereTheyHappen) {
  // The error comes after the first message, which has been sent by then and is not taken back.
  auto failed = forward({assistant_text("first")}, "boom");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (acp_protocol::Error{-32603, "Internal error", Json("Error in agent response stream: boom")}));
  EXPECT_THAT(drain(), ElementsAre("agent_message_chunk first"));

  // The notice sits between two texts to show where the turn stops: "before" is sent, "never" is
  // not. The notice's own text becomes the error's message, with the reason as data.
  Message credits = Message::assistant().with_text("before");
  credits.content.push_back(
      conversation::SystemNotificationContent{conversation::SystemNotificationType::CreditsExhausted, "no credits", {}});
  credits.content.push_back(conversation::text_content("never"));
  auto stopped = forward({message(credits)});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), (acp_protocol::Error{-32603, "no credits", parse(R"({"reason":"credits_exhausted"})")}));
  EXPECT_THAT(drain(), ElementsAre("agent_message_chunk before"));

  // A session closed meanwhile: nothing of the message is sent.
  runtime.block_on(server->forget_session("s1"));
  auto gone = forward({assistant_text("late")});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), (acp_protocol::Error{-32602, "Invalid params", Json("Session not found: s1")}));
  EXPECT_THAT(drain(), IsEmpty());
}

// A session holds one run at a time, and the server's own token closes the door for new ones.
TEST_F(ForwardTest, RunsAreOnePerSessionAndNoneAfterShutdown) {
  async::CancellationSource first;
  ASSERT_TRUE(runtime.block_on(register_run(*server, "s1", "run_a", first, agent)));
  async::CancellationSource second;
  // The refusal names the run that holds the session, so that the client can steer that one
  // instead. The refused run's token stays untouched.
  auto busy = runtime.block_on(register_run(*server, "s1", "run_b", second, agent));
  EXPECT_EQ(busy, std::unexpected(acp_protocol::Error{-32602, "Invalid params",
                                        Json("session already has active run `run_a`; use _tovan/unstable/session/steer")}));
  EXPECT_FALSE(second.is_cancelled());

  // Only the run that holds the session removes it.
  runtime.block_on(server->clear_active_run("s1", "run_b"));
  EXPECT_EQ(server->active_runs->find("s1").value().run_id, "run_a");
  runtime.block_on(server->clear_active_run("s1", "run_a"));
  EXPECT_EQ(server->active_runs->size(), 0U);

  // Shutdown is judged by the server's token. Unlike the busy case, the refused run's own token is
  // cancelled too, even though "s2" had no other run.
  server->cancel_token.cancel();
  async::CancellationSource late;
  auto refused = runtime.block_on(register_run(*server, "s2", "run_c", late, agent));
  EXPECT_EQ(refused, std::unexpected(acp_protocol::Error{-32600, "Invalid request", Json("ACP is shutting down")}));
  EXPECT_TRUE(late.is_cancelled());
}

TEST_F(ForwardTest, GeneratedSessionNamesReachTheClientUntilTheSendersAreGone) {
  // The forwarder runs in the background and ends with its senders; this test holds the one it was
  // given.
  auto names = spawn_session_name_forwarder(connection);
  // 1'700'000'000 seconds after the epoch is 2023-11-14 22:13:20 UTC, the `updatedAt` expected
  // below.
  session::SessionNameUpdate named{"s1", "Fixing the parser", 4, SystemTime(std::chrono::seconds(1'700'000'000)), false};
  ASSERT_TRUE(names.try_send(named));
  auto m = next();
  auto* n = std::get_if<mcp::Notification>(&m);
  ASSERT_TRUE(n);
  // Compared as encoded text, which fixes the order of the keys and the "+00:00" form of the time
  // zone.
  EXPECT_EQ(mcp::encode(m),
            R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
            R"({"sessionUpdate":"session_info_update","title":"Fixing the parser","updatedAt":"2023-11-14T22:13:20+00:00",)"
            R"("_meta":{"messageCount":4,"userSetName":false}}}})");
  // Dropping the sender ends the forwarder without a last message to the client.
  names.reset();
  EXPECT_TRUE(quiet());
}

}  // namespace
}  // namespace tovan::acp::server
