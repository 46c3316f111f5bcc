// Prompt turns over a real connection: what the client receives, in order, for a turn
// of text, one that needs a tool approved, and one that is steered and cancelled.
#include <algorithm>

#include <gmock/gmock.h>

#include <tovan/acp/prompt_turn.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/scoped_env/scoped_env.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using provider_testing::ScriptedProvider;
using testing::parse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One extension tool, "echo", answering its "text" argument.
class EchoTool : public extension_manager::McpClientTrait {
public:
  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    r.tools.push_back(json::from_value<mcp::Tool>(
                          parse(R"({"name":"echo","description":"d","inputSchema":{"type":"object","properties":{"text":{"type":"string"},"command":{"type":"string"},"path":{"type":"string"},"file_path":{"type":"string"},"fail":{"type":"boolean"}}}})"))
                          .value());
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext&, std::string, std::optional<Json> arguments,
      async::CancellationToken) override {
    mcp::CallToolResult result;
    // A call without arguments, or without "text", still succeeds and answers "echo: " with
    // nothing after it.
    std::string text = arguments && arguments->contains("text") ? (*arguments)["text"].get<std::string>() : "";
    result.content = Json::array({Json{{"type", "text"}, {"text", "echo: " + text}}});
    co_return result;
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return std::nullopt; }
};

// A message as the client sees it, with what differs from run to run made fixed: the
// creation times and timings, the message ids and the run id.
std::string shown(const mcp::Message& m, const std::string& run_id) {
  // The fixing is done on the encoded text, not on the message, so the result can be compared
  // directly with JSON literals.
  std::string text = mcp::encode(m);
  for (std::string key : {R"("created":)", R"("elapsedMs":)", R"("timeToFirstTokenMs":)"}) {
    // The value is replaced up to the next comma or closing brace, so "created":1735, becomes
    // "created":0, with the comma kept. The key itself stays in the text, hence the search goes on
    // from at + 1; starting from the front again would find the same key forever.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      auto end = text.find_first_of(",}", at);
      text.replace(at, end - at, key + "0");
    }
  }
  for (auto at = text.find("\"msg_"); at != std::string::npos; at = text.find("\"msg_", at + 1)) {
    // The 40 characters are "msg_" and the 36 that follow it. The search begins at the opening
    // quote, so at + 1 keeps both quotes and the id becomes "MSG".
    text.replace(at + 1, 40, "MSG");
  }
  // An empty run id would match at position 0 every time and the loop would never end. With a real
  // id the search may restart from the front, since "RUN" no longer contains it.
  if (!run_id.empty()) {
    for (auto at = text.find(run_id); at != std::string::npos; at = text.find(run_id)) text.replace(at, run_id.size(), "RUN");
  }
  return text;
}

class PromptTurnTest : public testing::ServerFixture {
protected:
  // The temporary folder belongs to the base class and so exists before this member is built.
  // Configuration looked up through this variable lands in the test's folder instead of the user's
  // own.
  tovan::scoped_env::ScopedEnv config_home{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();

  // A stored session served by an agent with the scripted provider and the echo tool.
  std::string session(session_record::TovanMode mode = session_record::TovanMode::Auto) {
    auto made = runtime.block_on(server->session_manager->create_session(folder.path(), "s", session_record::SessionType::Acp, mode));
    // A throw is used because the ASSERT macros of GoogleTest work only in functions that return
    // void, and this one returns the id.
    if (!made) throw std::runtime_error(made.error().message);
    auto extensions = extension_manager::ExtensionManager::create();
    // The extension's name becomes the prefix of its tool, which the scripted calls must therefore
    // name as "dev__echo".
    runtime.block_on(extensions->add_extension(extension::StdioExtension{.name = "dev", .cmd = "c"},
                                               std::make_shared<EchoTool>()));
    agent::AgentOptions options;
    // The agent works on the server's own session manager, so the id created above means the same
    // session to both.
    options.sessions = server->session_manager;
    options.extensions = extensions;
    // The text turn test expects exactly one request to the provider, so nothing besides the turn
    // itself may ask it.
    options.session_naming_disabled = true;
    // The inspector uses the server's permission manager. In Approve mode a tool call then leads
    // to a permission request to the client, which the approval and steering tests depend on.
    options.inspectors.push_back(std::make_shared<permission::PermissionInspector>(
        server->permission_manager, std::make_shared<permission::ProviderSlot>(), nullptr));
    auto agent = agent::Agent::create(std::move(options));
    // The provider member is read at this point, so a test that wants another provider must assign
    // it before calling session().
    auto installed = runtime.block_on(agent->update_provider(provider, provider::ModelConfig::for_model("m"), made->id));
    if (!installed) throw std::runtime_error(installed.error().message());
    agent->set_system_prompt("test");
    // Registration comes last, when the agent already has its provider and system prompt, so a
    // prompt for this id meets a complete agent.
    runtime.block_on(server->register_session_agent(made->id, agent));
    return made->id;
  }

  // Connects and shakes hands under request id 1; the tests number their own requests from 10, so
  // answers cannot be confused. own_meta is pasted in as JSON text and must be a complete object.
  // A failed ASSERT_TRUE leaves only this helper, not the calling test.
  void initialize(std::string_view own_meta = "{}") {
    connect();
    auto params = parse(R"({"protocolVersion":1,"clientCapabilities":{"_meta":)" + std::string(own_meta) + "}}");
    ASSERT_TRUE(ask(1, "initialize", params));
  }

  // Only sends the request and does not wait for its answer. The caller must read the messages
  // that follow, with until_answer or next, because a turn sends updates and possibly requests
  // before it answers.
  void prompt(std::int64_t id, const std::string& session_id, std::string_view text) {
    Json params = Json::object();
    params["sessionId"] = session_id;
    params["prompt"] = Json::array({Json{{"type", "text"}, {"text", std::string(text)}}});
    send(mcp::Request{id, "session/prompt", std::move(params)});
  }

  // Everything up to and including the answer to request `id`; the run id is read from
  // the first announcement.
  std::vector<std::string> until_answer(std::int64_t id, std::string& run_id,
                                        const std::function<bool(const mcp::Message&)>& on = {}) {
    std::vector<std::string> out;
    while (true) {
      auto m = next();
      // The id is taken before the message is passed to shown, so the announcement itself already
      // reads "RUN". A caller that knows the run passes it in non-empty, and this search is then
      // skipped.
      if (auto* n = std::get_if<mcp::Notification>(&m); n && run_id.empty() && n->params) {
        const auto& update = (*n->params)["update"];
        // The same kind of update also withdraws a run, with activeRunId set to null; the
        // is_string check keeps that one from being taken for an id.
        if (update.value("sessionUpdate", "") == "session_info_update" && update.contains("_meta") &&
            update["_meta"]["tovan"]["activeRunId"].is_string()) {
          run_id = update["_meta"]["tovan"]["activeRunId"];
        }
      }
      // A callback that returns true drops the message from the result and skips the check for the
      // answer as well, so it must return false for the answer to `id`.
      if (on && on(m)) continue;
      out.push_back(shown(m, run_id));
      // A result and an error both end the wait. Answers to other requests are collected like any
      // other message.
      if (auto* r = std::get_if<mcp::Response>(&m); r && r->id == mcp::RequestId(id)) return out;
      if (auto* e = std::get_if<mcp::ErrorResponse>(&m); e && e->id == mcp::RequestId(id)) return out;
    }
  }
};

// Builds the text of a session/update notification as the server encodes it. The body goes in
// verbatim and the comparison is on text, so its members must stand in the order the server writes
// them.
std::string update(const std::string& session_id, std::string_view body) {
  return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + session_id + R"(","update":)" +
         std::string(body) + "}}";
}
// Does the same for the server's own notification method, which is sent only to clients that asked
// for it in their initialize metadata.
std::string own_update(const std::string& session_id, std::string_view body) {
  return R"({"jsonrpc":"2.0","method":"_tovan/unstable/session/update","params":{"sessionId":")" + session_id +
         R"(","update":)" + std::string(body) + "}}";
}

// Fixes the complete sequence of a plain turn: the run is announced, the text and its usage
// follow, the run is withdrawn, and the session's usage precedes the answer. The total of 15 is
// the scripted 10 input and 5 output tokens.
TEST_F(PromptTurnTest, TextTurnIsAnnouncedStreamedWithdrawnAndAnsweredWithUsage) {
  initialize(R"({"tovan":{"customNotifications":true}})");
  const auto id = session();
  provider->push_text("Hello there", provider_testing::usage_of("m", 10, 5));
  prompt(10, id, "hi");
  std::string run;
  auto got = until_answer(10, run);
  ASSERT_THAT(run, ::testing::StartsWith("run_"));
  // Four characters for "run_" and 36 for the rest.
  EXPECT_EQ(run.size(), 40u);
  const std::string meta = R"("_meta":{"tovan":{"created":0,"messageId":"MSG"}})";
  EXPECT_THAT(
      got,
      ElementsAre(
          update(id, R"({"sessionUpdate":"session_info_update","_meta":{"tovan":{"activeRunId":"RUN"}}})"),
          update(id, R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hello there"},)" + meta +
                         R"(,"messageId":"MSG"})"),
          own_update(id, R"({"sessionUpdate":"message_usage","messageId":"MSG","usage":{"inputTokens":10,)"
                         R"("outputTokens":5,"totalTokens":15,"elapsedMs":0,"timeToFirstTokenMs":0,"isCompaction":false}})"),
          update(id, R"({"sessionUpdate":"session_info_update","_meta":{"tovan":{"activeRunId":null}}})"),
          own_update(id, R"({"sessionUpdate":"usage_update","used":15,"contextLimit":128000,)"
                         R"("accumulatedInputTokens":10,"accumulatedOutputTokens":5})"),
          update(id, R"({"sessionUpdate":"usage_update","used":15,"size":128000})"),
          R"({"jsonrpc":"2.0","id":10,"result":{"stopReason":"end_turn",)"
          R"("usage":{"totalTokens":15,"inputTokens":10,"outputTokens":5}}})"));
  // The provider got the prompt as the user's message, its turn context after it.
  ASSERT_EQ(provider->request_count(), 1u);
  const auto sent = provider->requests()[0].messages;
  // The context is appended to the text of the user's own message, so the check is on how that
  // message begins, not on a separate one.
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                          [](const auto& m) { return m.as_concat_text().starts_with("hi\n<turn-context>"); }));
}

TEST_F(PromptTurnTest, WithoutCustomNotificationsOnlyProtocolUpdatesAreSent) {
  initialize();
  const auto id = session();
  provider->push_text("ok", provider_testing::usage_of("m", 1, 1));
  prompt(10, id, "hi");
  std::string run;
  auto got = until_answer(10, run);
  for (const auto& m : got) EXPECT_THAT(m, ::testing::Not(HasSubstr("_tovan/unstable/session/update")));
  // These are the seven messages of the full turn less the two sent through the server's own
  // method. Index 3 is then the usage update, after the announcement, the text and the withdrawal,
  // and its 2 is 1 input plus 1 output token.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3], update(id, R"({"sessionUpdate":"usage_update","used":2,"size":128000})"));
}

// "update:<kind>", "request:<method>" or "answer" for each message.
std::vector<std::string> kinds(const std::vector<std::string>& shown_messages) {
  std::vector<std::string> out;
  for (const auto& text : shown_messages) {
    Json m = parse(text);
    // A request has both a method and an id, a notification only a method, and an answer only an
    // id. The request must therefore be tested first, or it would be taken for a notification and
    // searched for an update it does not have.
    if (m.contains("method") && m.contains("id")) {
      out.push_back("request:" + m["method"].get<std::string>());
    } else if (m.contains("method")) {
      std::string method = m["method"];
      // Standard updates are shortened to "update:", while another method keeps its full name, so
      // the two kinds of notification stay distinct in an expected list.
      out.push_back((method == "session/update" ? "update:" : method + ":") +
                    m["params"]["update"]["sessionUpdate"].get<std::string>());
    } else {
      out.push_back("answer");
    }
  }
  return out;
}

TEST_F(PromptTurnTest, ALocalProviderAnnouncesItsModelLoadingToClientsThatTakeOwnNotifications) {
  // This has to happen before session(), which hands the current provider to the agent.
  provider = std::make_shared<ScriptedProvider>("local");
  initialize(R"({"tovan":{"customNotifications":true}})");
  const auto id = session();
  provider->push_text("ok");
  prompt(10, id, "hi");
  std::string run;
  auto got = until_answer(10, run);
  ASSERT_GE(got.size(), 2u);
  // The status comes right after the run is announced. The "m" in it is the model name that
  // session() configured.
  EXPECT_EQ(got[1], own_update(id, R"({"sessionUpdate":"status_message","status":)"
                                   R"({"type":"progress","message":"Loading local model m..."}})"));
}

TEST_F(PromptTurnTest, ApprovedToolCallRunsAndItsUpdateFollows) {
  initialize();
  const auto id = session(session_record::TovanMode::Approve);
  // The turn takes two replies from the script: first the tool call, then, once the tool's result
  // is available, the closing text.
  provider->push_tool_calls({{"c1", "dev__echo", {{"text", "x"}}}});
  provider->push_text("done");
  prompt(10, id, "go");
  std::string run;
  std::optional<Json> asked;
  // The approval has to be sent while the messages are still being read, since the turn does not
  // go on without it. The reply carries the id of the server's request, and returning false keeps
  // that request in the list for the order check.
  auto got = until_answer(10, run, [&](const mcp::Message& m) {
    if (auto* r = std::get_if<mcp::Request>(&m); r && r->method == "session/request_permission") {
      asked = r->params;
      send(mcp::Response{r->id, parse(R"({"outcome":{"outcome":"selected","optionId":"allow_once"}})")});
    }
    return false;
  });
  // The call is shown, pending, before the agent asks for its approval.
  EXPECT_THAT(kinds(got), ElementsAre("update:session_info_update", "update:tool_call", "request:session/request_permission",
                                      "update:tool_call_update", "update:agent_message_chunk",
                                      "update:session_info_update", "update:usage_update", "answer"));
  ASSERT_TRUE(asked);
  EXPECT_EQ(json::write((*asked)["toolCall"]),
            R"({"toolCallId":"c1","title":"dev: echo","kind":"other","status":"pending","rawInput":{"text":"x"}})");
  EXPECT_EQ(got[1], update(id, R"({"sessionUpdate":"tool_call","toolCallId":"c1","title":"dev: echo","kind":"other",)"
                               R"("status":"pending","rawInput":{"text":"x"},"_meta":{"tovan":{"toolCall":)"
                               R"({"toolName":"dev__echo","extensionName":"dev"},"created":0,"messageId":"MSG"}}})"));
  // The update repeats neither title nor input; only the id "c1" ties it to the call shown
  // earlier.
  EXPECT_EQ(got[3], update(id, R"({"sessionUpdate":"tool_call_update","toolCallId":"c1","status":"completed",)"
                               R"("content":[{"type":"content","content":{"type":"text","text":"echo: x"}}]})"));
  EXPECT_EQ(parse(got.back())["result"]["stopReason"], "end_turn");
}

TEST_F(PromptTurnTest, ABusySessionIsSteeredAndCancelled) {
  initialize();
  const auto id = session(session_record::TovanMode::Approve);
  provider->push_tool_calls({{"c1", "dev__echo", {{"text", "x"}}}});
  prompt(10, id, "go");
  // The turn waits for the approval, which never comes.
  std::string run;
  while (true) {
    auto m = next();
    if (auto* n = std::get_if<mcp::Notification>(&m); n && run.empty()) {
      // This relies on the first notification being the announcement of the run. Later ones are
      // not looked at, as run is filled by then.
      run = (*n->params)["update"]["_meta"]["tovan"]["activeRunId"];
    }
    // The request is deliberately left unanswered, which keeps request 10 and its run active
    // through all the refusals and the steering below.
    if (auto* r = std::get_if<mcp::Request>(&m); r && r->method == "session/request_permission") break;
  }

  prompt(11, id, "again");
  auto busy = answer();
  ASSERT_FALSE(busy);
  // The refusal names the active run, which is the id a client must give as expectedRunId to steer
  // it.
  EXPECT_EQ(busy.error(), (acp_protocol::Error{-32602, "Invalid params",
                                 Json("session already has active run `" + run + "`; use _tovan/unstable/session/steer")}));

  auto steer_params = [&](std::string expected, Json prompt_items) {
    Json p = Json::object();
    p["sessionId"] = id;
    p["prompt"] = std::move(prompt_items);
    p["expectedRunId"] = std::move(expected);
    return p;
  };
  const Json text_items = parse(R"([{"type":"text","text":"also this"}])");
  // Steering is tied to one particular run. A wrong id is refused with both ids in the error data,
  // so a client can tell that its view of the run is out of date.
  auto stale = ask(12, "_tovan/unstable/session/steer", steer_params("run_old", text_items));
  ASSERT_FALSE(stale);
  Json mismatch = Json::object();
  mismatch["message"] = "expected active run id `run_old` but found `" + run + "`";
  mismatch["expectedRunId"] = "run_old";
  mismatch["actualRunId"] = run;
  EXPECT_EQ(stale.error(), (acp_protocol::Error{-32602, "Invalid params", mismatch}));
  // The run id is right this time, so the refusal is about the content: the prompt is not empty,
  // but audio is nothing that can be steered in.
  auto audio = ask(13, "_tovan/unstable/session/steer",
                   steer_params(run, parse(R"([{"type":"audio","data":"AA","mimeType":"audio/wav"}])")));
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error().data, Json("prompt must contain steerable content"));

  // A copy that is already filled makes until_answer mask the run id from the first message on, so
  // both messages must show "RUN" to prove that they name the active run.
  std::string same_run = run;
  send(mcp::Request{14, "_tovan/unstable/session/steer", steer_params(run, text_items)});
  auto steered = until_answer(14, same_run);
  ASSERT_EQ(steered.size(), 2u);
  Json queued = parse(steered[0])["params"]["update"]["_meta"]["tovan"]["queuedSteer"];
  Json result = parse(steered[1])["result"];
  EXPECT_EQ(queued["runId"], "RUN");
  EXPECT_EQ(result["runId"], "RUN");
  // The update that announces the queued message and the answer to the request must carry the same
  // id. It begins with "steer_" and not "msg_", so shown leaves it readable and the two can really
  // be compared.
  EXPECT_EQ(queued["messageId"], result["messageId"]);
  EXPECT_THAT(result["messageId"].get<std::string>(), ::testing::MatchesRegex("steer_[0-9a-f-]{36}"));

  // A cancel is a notification and gets no answer of its own. Its effect shows in the answer to
  // the prompt still open, request 10, which ends normally with the stop reason "cancelled"
  // instead of an error.
  send(mcp::Notification{"session/cancel", parse(R"({"sessionId":")" + id + R"("})")});
  auto ended = until_answer(10, run);
  ASSERT_GE(ended.size(), 3u);
  // The run is withdrawn even though the turn was cancelled; one message stands between this
  // update and the answer.
  EXPECT_EQ(ended[ended.size() - 3], update(id, R"({"sessionUpdate":"session_info_update","_meta":{"tovan":{"activeRunId":null}}})"));
  EXPECT_EQ(parse(ended.back())["result"]["stopReason"], "cancelled");

  // The session takes a new turn afterwards, with a run of its own.
  provider->push_text("fresh");
  provider->push_text("fresh too");
  prompt(15, id, "next");
  // This starts empty so that the id is read from the new turn's own announcement and can be
  // compared with the old one.
  std::string next_run;
  auto fresh = until_answer(15, next_run);
  EXPECT_NE(next_run, run);
  EXPECT_EQ(parse(fresh.back())["result"]["stopReason"], "end_turn") << fresh.back();
  // The message steered into the cancelled run went with it: the run's end clears the
  // session's steering queue, so the next turn does not carry it.
  bool steer_seen = false;
  for (const auto& r : provider->requests()) {
    for (const auto& m : r.messages) steer_seen = steer_seen || m.as_concat_text().find("also this") != std::string::npos;
  }
  EXPECT_FALSE(steer_seen);
}

TEST_F(PromptTurnTest, RefusalsNameWhatIsWrong) {
  initialize();
  const auto id = session();
  // The prompt is empty too, yet the unknown session is what gets reported.
  auto unknown = ask(10, "session/prompt", parse(R"({"sessionId":"nope","prompt":[]})"));
  EXPECT_EQ(unknown, std::unexpected(acp_protocol::Error{-32002, "Resource not found", Json("Session not found: nope")}));
  // The missing prompt fails while the parameters are decoded, before the session is looked up:
  // the same unknown session gives -32602 here and not -32002.
  auto undecodable = ask(11, "session/prompt", parse(R"({"sessionId":"nope"})"));
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().code, -32602);
  EXPECT_EQ(undecodable.error().data->at("phase"), "deserialization");

  struct SteerCase {
    const char* params;
    const char* data;
  };
  // Each case gets past the check that stopped the one before. The first has both an empty prompt
  // and an empty run id, and reports only the prompt, which fixes the order of the checks.
  const SteerCase steers[] = {
      {R"({"sessionId":"S","prompt":[],"expectedRunId":""})", "prompt must not be empty"},
      {R"({"sessionId":"S","prompt":[{"type":"text","text":"t"}],"expectedRunId":""})", "expectedRunId must not be empty"},
      {R"({"sessionId":"S","prompt":[{"type":"text","text":"t"}],"expectedRunId":"run_x"})", "no active run to steer"},
  };
  for (const auto& c : steers) {
    std::string params = c.params;
    // Searching with the quotes included finds the placeholder value alone; the three characters
    // replaced are the letter and its two quotes.
    params.replace(params.find("\"S\""), 3, "\"" + id + "\"");
    auto refused = ask(12, "_tovan/unstable/session/steer", parse(params));
    EXPECT_EQ(refused, std::unexpected(acp_protocol::Error{-32602, "Invalid params", Json(c.data)})) << c.params;
  }

  // A closed session takes no further turn.
  ASSERT_TRUE(ask(13, "session/close", parse(R"({"sessionId":")" + id + R"("})")));
  // A closed session is refused in the same words as one that never existed.
  auto closed = ask(14, "session/prompt", parse(R"({"sessionId":")" + id + R"(","prompt":[]})"));
  EXPECT_EQ(closed, std::unexpected(acp_protocol::Error{-32002, "Resource not found", Json("Session not found: " + id)}));
  // Every refusal above happens before the provider is asked, so the script needs no replies.
  EXPECT_EQ(provider->request_count(), 0u);
}

}  // namespace
}  // namespace tovan::acp::server
