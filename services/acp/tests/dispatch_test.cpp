// The router over a real connection: what a client sees for each kind of message.
#include <tovan/base/json.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using testing::parse;
using namespace std::chrono_literals;

// The whole expected answer as text, so key order counts too. `PV` marks where the protocol
// version goes, and `TOVAN_VERSION` is joined in as a string literal at compile time.
const std::string kAnswer =
    R"({"protocolVersion":PV,"agentCapabilities":{"loadSession":true,)"
    R"("promptCapabilities":{"image":true,"audio":false,"embeddedContext":true},)"
    R"("mcpCapabilities":{"http":true,"sse":false},"sessionCapabilities":{"list":{},"delete":{},"close":{}},)"
    R"("auth":{},"_meta":{"tovan":{"recipeParameterScopes":{}}}},)"
    R"("authMethods":[{"id":"tovan-provider","name":"Configure Provider",)"
    R"("description":"Run `tovan configure` to set up your AI provider and API key"}],)"
    R"("agentInfo":{"name":"tovan","version":")" TOVAN_VERSION R"("}})";

// Replaces the two characters of the first `PV` in a copy: `answer_for("0")` begins
// `{"protocolVersion":0,`.
std::string answer_for(std::string_view version) {
  std::string out = kAnswer;
  out.replace(out.find("PV"), 2, version);
  return out;
}

acp_protocol::Error error(int code, std::string message, std::optional<Json> data = std::nullopt) {
  return acp_protocol::Error{code, std::move(message), std::move(data)};
}

class DispatchTest : public testing::ServerFixture {};

// The version is echoed over the full u16 range, here 65535 and 0, while a string in its place is
// refused. The refusal carries the decoder's text, the offending JSON and the phase.
TEST_F(DispatchTest, InitializeIsAnsweredInFullAndBadParamsGetTheDecoderError) {
  connect();
  auto a = ask(1, "initialize", parse(R"({"protocolVersion":65535})"));
  ASSERT_TRUE(a) << a.error().display();
  EXPECT_EQ(json::write(*a), answer_for("65535"));
  // The connection is recorded by the first message.
  EXPECT_TRUE(server->client_connection.is_set());

  auto bad = ask(2, "initialize", parse(R"({"protocolVersion":"1"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), error(-32602, "Invalid params",
                               parse(R"({"error":"invalid type: string \"1\", expected u16",)"
                                     R"("json":{"protocolVersion":"1"},"phase":"deserialization"})")));
  // A refused initialize, or an earlier accepted one, does not stop the connection from answering
  // another.
  auto again = ask(3, "initialize", parse(R"({"protocolVersion":0})"));
  ASSERT_TRUE(again);
  EXPECT_EQ(json::write(*again), answer_for("0"));
}

TEST_F(DispatchTest, RowsMatchKindAndExactNameOthersAreMethodNotFound) {
  connect();
  // The method id is not matched against the advertised one, but the `methodId` key itself must be
  // there, as the next request shows.
  EXPECT_EQ(ask(1, "authenticate", parse(R"({"methodId":"anything"})")), Json::object());
  auto bad = ask(2, "authenticate", parse(R"({"id":"x"})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, -32602);
  EXPECT_EQ(bad.error().data->at("phase"), "deserialization");

  const acp_protocol::Error not_found = error(-32601, "Method not found");
  // Near misses of several kinds: another letter case, a trailing space, methods with no row, and
  // `session/cancel`, which is routed as a notification and not as a request. `quit` is here
  // because this connection was made without a quit token; with one it is answered.
  for (const char* method : {"Initialize", "initialize ", "quit", "session/resume", "logout", "session/cancel",
                             "_tovan/unstable/recipes/nope", "_tovan/unstable/nope"}) {
    SCOPED_TRACE(method);
    // The id 3 can be used again each time because `ask` has its answer before the next request
    // goes out.
    EXPECT_EQ(ask(3, method, parse("{}")), std::unexpected(not_found));
  }

  // Notifications no row takes get no answer; the next request is answered next.
  send(mcp::Notification{"session/new", parse("{}")});
  send(mcp::Notification{"_tovan/unstable/session/update", parse("{}")});
  EXPECT_EQ(ask(5, "authenticate", parse(R"({"methodId":"m"})")), Json::object());
}

TEST_F(DispatchTest, CancelStopsTheSessionsRunningTurnOnly) {
  auto& logs = tovan::log_capture::LogCapture::get();
  connect();
  async::CancellationSource running;
  // Registers a run by hand for "busy" only. The source is copied into `ActiveRun`, and copies
  // share their state, so cancelling the run is visible through `running`.
  ASSERT_TRUE(server->active_runs->register_run("busy", ActiveRun{"run_1", running, nullptr}, server->cancel_token));
  (void)logs.take();

  // A cancel for a session without a run only logs a warning; it must not disturb the cancel that
  // follows it.
  send(mcp::Notification{"session/cancel", parse(R"({"sessionId":"idle"})")});
  send(mcp::Notification{"session/cancel", parse(R"({"sessionId":"busy"})")});
  // Inline routes run in arrival order: once this answer is here both were handled.
  EXPECT_EQ(ask(1, "authenticate", parse(R"({"methodId":"m"})")), Json::object());
  EXPECT_TRUE(running.is_cancelled());
  auto lines = logs.take();
  auto has = [&](std::string_view line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("WARN tovan::acp::server cancel request for unknown session session_id=idle"));
  EXPECT_TRUE(has("INFO tovan::acp::server prompt cancelled session_id=busy"));
}

TEST_F(DispatchTest, CloseMarksTheSessionClosedAndCancelsItsRun) {
  connect();
  ASSERT_TRUE(ask(0, "initialize", parse(R"({"protocolVersion":1})")));
  async::CancellationSource running;
  // The run is entered by hand, so nothing removes it until the test calls `clear_active_run`
  // itself. That lets the steps after the close be looked at one by one.
  ASSERT_TRUE(server->active_runs->register_run("s1", ActiveRun{"run_1", running, nullptr}, server->cancel_token));
  // Closing twice gives the same empty answer, so a client may repeat the request.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ask(1 + i, "session/close", parse(R"({"sessionId":"s1"})")), Json::object());
  EXPECT_TRUE(running.is_cancelled());
  EXPECT_TRUE(server->sessions->is_closed("s1"));
  // The run removes its own entry when it ends; a closed session then leaves for good.
  runtime.block_on(server->clear_active_run("s1", "run_other"));
  EXPECT_TRUE(server->active_runs->find("s1"));
  runtime.block_on(server->clear_active_run("s1", "run_1"));
  EXPECT_FALSE(server->active_runs->find("s1"));
}

TEST_F(DispatchTest, DeleteRemovesTheStoredSessionAndRefusesAnUnknownOne) {
  connect();
  ASSERT_TRUE(ask(0, "initialize", parse(R"({"protocolVersion":1})")));
  // Stored through the manager directly, so the delete request is the first the connection hears
  // of this session.
  auto made = runtime.block_on(server->session_manager->create_session(folder.path(), "s", session_record::SessionType::Acp,
                                                                       session_record::TovanMode::Auto));
  ASSERT_TRUE(made) << made.error().message;
  const std::string id = made->id;
  EXPECT_EQ(ask(1, "session/delete", Json{{"sessionId", id}}), Json::object());
  // The store is asked as well as the connection, so the empty answer alone doesn't count as proof
  // of the delete.
  EXPECT_FALSE(runtime.block_on(server->session_manager->get_session(id, false)));
  auto again = ask(2, "session/delete", Json{{"sessionId", id}});
  ASSERT_FALSE(again);
  // An id that no longer exists is reported as an internal error, -32603, and not as invalid
  // params.
  EXPECT_EQ(again.error(), error(-32603, "Internal error", Json("Session not found")));
}

TEST_F(DispatchTest, QuitIsAnsweredBeforeTheConnectionShutsDown) {
  async::CancellationSource quit;
  // Passing the token is what gives this connection a `quit` row; the same token then ends it.
  connect(quit);
  EXPECT_EQ(ask(1, "quit", std::nullopt), Json::object());
  // The token, cancelled after the answer went out, is the connection's shutdown
  // signal: it ends and closes its side.
  auto end = runtime.block_on(async::with_timeout(client->receive(), 5s));
  // Two levels: the outer one is empty if five seconds pass, the inner one if the stream has
  // ended. The test wants an end within the time.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  // The dispatch loop must return as well, so that closing the client's side is not the only sign
  // of the shutdown.
  EXPECT_TRUE(runtime.block_on(async::with_timeout(outcome.receive(), 5s)).has_value());
  EXPECT_TRUE(quit.is_cancelled());
}

// Runs the agent's side of a request as a task of its own, so the test can play the client
// meanwhile. The handle and the sender are taken by value because the coroutine frame must own
// them while it is suspended, after the spawning call has returned.
async::Task<void> ask_client(acp_protocol::ConnectionHandle connection, async::OneshotSender<std::expected<Json, acp_protocol::Error>> done) {
  std::string method = "fs/read_text_file";
  std::optional<Json> params = Json{{"path", "/x"}};
  auto answer = co_await connection.request(std::move(method), std::move(params));
  (void)std::move(done).send(std::move(answer));
}

TEST_F(DispatchTest, AfterQuitOnlyAnswersToTheAgentsRequestsAreRouted) {
  // A quit token cancelled while the connection keeps reading (its shutdown is separate).
  async::CancellationSource quit;
  // The pipe and the loop are put together here instead of through `connect(quit)`, where
  // cancelling the token would also end the connection.
  auto [a, b] = mcp::make_duplex_pipe();
  client = std::make_unique<mcp::StreamTransport>(std::move(b.reader), std::move(b.writer), "client");
  auto transport = std::make_unique<mcp::StreamTransport>(std::move(a.reader), std::move(a.writer), "server");
  auto [tx, rx] = async::make_oneshot<std::expected<void, acp_protocol::Error>>();
  outcome = std::move(rx);
  // The handler gets the quit token, while the loop's own shutdown argument stays empty, so
  // reading goes on after the quit.
  runtime.spawn(testing::run_dispatch(std::move(transport), dispatch_handler(server, quit), {}, std::move(tx)));
  // Any first message makes the server record its connection, which the agent's request below
  // needs.
  EXPECT_EQ(ask(1, "authenticate", parse(R"({"methodId":"m"})")), Json::object());

  // The agent asks the client something, then the client quits.
  ASSERT_TRUE(server->client_connection.is_set());
  auto [asked_tx, asked_rx] = async::make_oneshot<std::expected<Json, acp_protocol::Error>>();
  runtime.spawn(ask_client(*server->client_connection.get(), std::move(asked_tx)));
  // The question is read off the wire before the quit, so that it is still open when the token is
  // cancelled. Its id is needed for the answer.
  auto question = next();
  auto* q = std::get_if<mcp::Request>(&question);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->method, "fs/read_text_file");
  quit.cancel();

  // Two requests and a notification that would normally be handled, followed by the answer. They
  // go first so that the loop has passed them once the answer arrives.
  send(mcp::Request{2, "initialize", parse(R"({"protocolVersion":1})")});
  send(mcp::Notification{"session/cancel", parse(R"({"sessionId":"s"})")});
  send(mcp::Request{3, "quit", std::nullopt});
  send(mcp::Response{q->id, Json{{"content", "text"}}});
  auto asked = runtime.block_on(async::with_timeout(asked_rx.receive(), 5s));
  // The outer level says that the time was not exceeded, the inner one that the sender delivered
  // something.
  ASSERT_TRUE(asked && *asked);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(**asked, (std::expected<Json, acp_protocol::Error>(Json{{"content", "text"}})));
  // None of the dropped requests is answered, not even with an error, and the unset host info
  // shows that the initialize was not carried out either.
  EXPECT_TRUE(quiet());
  EXPECT_FALSE(server->client_mcp_host_info.is_set());
}

}  // namespace
}  // namespace tovan::acp::server
