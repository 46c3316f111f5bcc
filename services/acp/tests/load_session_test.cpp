// "session/load" over a real connection and store: the history replayed before the
// answer, the request's folder and servers stored, the setup after the answer.
#include <tovan/base/json.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/scoped_env/scoped_env.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using conversation::Message;
using testing::parse;

// Loads a session that was written to the store beforehand and checks what the client receives and
// in which order. SetUp stores the session with its provider and model, connects and initializes
// under request id 1, so the tests number their own requests from 2. A test then adds messages
// straight to the store, sends "session/load", and reads the replay, the answer and the setup
// updates off the connection.
class LoadSessionTest : public testing::ServerFixture {
protected:
  // The limit comes back as the "size" of the usage update that follows a load.
  std::shared_ptr<provider_testing::ScriptedProvider> provider =
      std::make_shared<provider_testing::ScriptedProvider>("scripted", 32'000);
  std::string id;

  void SetUp() override {
    ServerFixture::SetUp();
    server->execution_manager->set_default_provider(provider);
    // Approve is the mode the load answer must report as its current one.
    auto made = runtime.block_on(server->session_manager->create_session(folder.path(), "stored", session_record::SessionType::Acp,
                                                                         session_record::TovanMode::Approve)).value();
    id = made.id;
    // A stored provider and model let a load succeed without TOVAN_PROVIDER; the last test shows
    // the refusal when a session has neither. The update is a builder, and apply consumes it,
    // hence the move.
    auto update = server->session_manager->update_session(id).provider_name("scripted").model_config(
        provider::ModelConfig::for_model("m1"));
    ASSERT_TRUE(runtime.block_on(std::move(update).apply()));
    connect();
    ASSERT_TRUE(ask(1, "initialize", parse(R"({"protocolVersion":1})")));
  }
  // The time also makes the message id, so 100 gives "m100"; each call within a test therefore
  // needs its own value. A failed assertion here leaves only this helper, not the calling test.
  void add(Message m, std::int64_t at) {
    m.created = at;
    m.id = "m" + std::to_string(at);
    ASSERT_TRUE(runtime.block_on(server->session_manager->add_message(id, m)));
  }
  Json load_params(std::optional<Json> meta = std::nullopt) {
    Json p{{"sessionId", id}, {"cwd", folder.path().string()}, {"mcpServers", Json::array()}};
    // Without meta the key is left out altogether instead of being sent as null.
    if (meta) p["_meta"] = std::move(*meta);
    return p;
  }
  // The kinds of the session updates up to the answer of request `n`, and the answer.
  std::pair<std::vector<std::string>, mcp::Message> until_answer() {
    // Ends at the first message that is not a notification, whatever request it belongs to, and
    // hands it back unexamined. The caller has to check whether it is a response or an error.
    std::vector<std::string> kinds;
    while (true) {
      auto m = next();
      if (auto* n = std::get_if<mcp::Notification>(&m)) {
        kinds.push_back(n->params->at("update").at("sessionUpdate").get<std::string>());
        continue;
      }
      return {kinds, m};
    }
  }
};

// Four stored messages give four updates, but not one each: message 100 gives the user chunk, 101
// gives both the agent chunk and the tool call, 102 gives the tool call update, and the hidden 103
// gives none.
TEST_F(LoadSessionTest, TheHistoryIsReplayedBeforeTheAnswerAndTheUsageAfterIt) {
  add(Message::user().with_text("list the files"), 100);
  auto call = Message::assistant().with_text("looking");
  conversation::CallToolRequestParams params;
  params.name = "developer__shell";
  params.arguments = parse(R"({"command":"ls"})");
  call.content.push_back(conversation::tool_request_content("t1", params));
  add(call, 101);
  conversation::CallToolResult tool_result;
  tool_result.content.push_back(conversation::TextContent{"a.txt", std::nullopt, std::nullopt});
  // A tool's result is stored in a user message, yet it must replay as an update of call "t1" and
  // not as a user chunk.
  add(Message::user().with_content(conversation::tool_response_content("t1", tool_result)), 102);
  Message hidden = Message::user().with_text("not shown");
  hidden.metadata.user_visible = false;
  add(hidden, 103);

  send(mcp::Request{std::int64_t{2}, "session/load", load_params()});
  auto [kinds, answer] = until_answer();
  EXPECT_EQ(kinds, (std::vector<std::string>{"user_message_chunk", "agent_message_chunk", "tool_call", "tool_call_update"}));
  auto* result = std::get_if<mcp::Response>(&answer);
  ASSERT_TRUE(result) << mcp::encode(answer);
  EXPECT_EQ(result->result.at("modes").at("currentModeId"), "approve");
  // Nothing was skipped, so the set-up record stands alone.
  EXPECT_FALSE(result->result.at("_meta").contains("replaySkipped"));
  EXPECT_TRUE(result->result.at("_meta").contains("workingDir"));
  auto usage = next();
  EXPECT_EQ(std::get<mcp::Notification>(usage).params,
            parse(R"({"sessionId":")" + id + R"(","update":{"sessionUpdate":"usage_update","used":0,"size":32000}})"));
  // Both setup updates have to be read before the second load. until_answer collects whatever
  // notification it meets, so one left over would be counted as part of the replay.
  auto commands = next();
  EXPECT_EQ(std::get<mcp::Notification>(commands).params->at("update").at("sessionUpdate"), "available_commands_update");
  EXPECT_TRUE(server->sessions->contains(id));

  // A second load replays it all again.
  send(mcp::Request{std::int64_t{3}, "session/load", load_params()});
  EXPECT_EQ(until_answer().first.size(), 4U);
}

TEST_F(LoadSessionTest, ATailStartsAtTheUserMessageOfItsExchange) {
  add(Message::user().with_text("one"), 100);
  add(Message::assistant().with_text("reply one"), 101);
  add(Message::user().with_text("two"), 102);
  add(Message::assistant().with_text("reply two"), 103);
  // A tail of 1 reaches only the reply at 103, whose exchange began with the user message at 102.
  // The replay starts there, so two messages are sent and the other two are counted as skipped.
  send(mcp::Request{std::int64_t{2}, "session/load", load_params(parse(R"({"replayTail":1})"))});
  auto [kinds, answer] = until_answer();
  EXPECT_EQ(kinds, (std::vector<std::string>{"user_message_chunk", "agent_message_chunk"}));
  // The set-up record comes first; the skipped count closes it.
  const auto& meta = std::get<mcp::Response>(answer).result.at("_meta");
  std::vector<std::string> keys;
  for (const auto& [key, value] : meta.items()) keys.push_back(key);
  // The order is part of the check: sorted keys would put "replaySkipped" before "workingDir".
  EXPECT_EQ(keys, (std::vector<std::string>{"extensionResults", "workingDir", "replaySkipped"}));
  EXPECT_EQ(meta.at("replaySkipped"), 2);
  EXPECT_FALSE(std::get<mcp::Response>(answer).result.contains("models"));
}

TEST_F(LoadSessionTest, TheRequestsFolderAndServersAreStored) {
  // Differs from the folder the session was created in, so the stored value can only match if the
  // request's folder replaced it.
  const auto elsewhere = folder.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  auto p = load_params();
  p["cwd"] = elsewhere.string() + "/";
  p["mcpServers"] = parse(R"([{"type":"http","name":"web","url":"http://127.0.0.1:9/mcp","headers":[]}])");
  auto a = ask(2, "session/load", p);
  ASSERT_TRUE(a) << json::write(a.error().data.value_or(Json()));
  const auto s = runtime.block_on(server->session_manager->get_session(id, false)).value();
  // Appending an empty name gives a path with a trailing slash, and path equality tells "a/" from
  // "a". The slash sent by the client must therefore survive in the store.
  EXPECT_EQ(std::filesystem::path(s.working_dir), elsewhere / "");
  // Searching the written text keeps the check independent of how the extension data is laid out.
  EXPECT_NE(json::write(s.extension_data).find("http://127.0.0.1:9/mcp"), std::string::npos);
}

TEST_F(LoadSessionTest, FailuresAreAnsweredAndLoggedWithoutSetup) {
  // Emptied first, so the count at the end covers only the requests below.
  auto& logs = tovan::log_capture::LogCapture::get();
  (void)logs.take();
  auto unknown = ask(2, "session/load", Json{{"sessionId", "nope"}, {"cwd", "/"}, {"mcpServers", Json::array()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), (acp_protocol::Error{-32002, "Resource not found", Json("Session not found: nope")}));
  auto relative = load_params();
  relative["cwd"] = "here";
  auto bad = ask(3, "session/load", relative);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().data, Json("cwd must be an absolute path"));
  // Leaves out "mcpServers", so the request fails while its parameters are being read.
  auto missing = ask(4, "session/load", Json{{"sessionId", id}, {"cwd", "/"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().data->at("phase"), "deserialization");
  // None of the three failures sent a replay or a setup update.
  EXPECT_TRUE(quiet());
  int errors = 0;
  for (const auto& line : logs.take()) {
    if (line.find("ACP load_session failed") != std::string::npos) {
      ++errors;
      EXPECT_NE(line.find("session_id="), std::string::npos) << line;
    }
  }
  // The unknown session and the relative folder are logged; the request that could not be read is
  // not, which makes two and not three.
  EXPECT_EQ(errors, 2);
}

TEST_F(LoadSessionTest, AFailedSetupIsWarnedUnderTheRoutesTarget) {
  // A stored session without a model has no usage to tell.
  auto bare = runtime.block_on(server->session_manager->create_session(folder.path(), "bare", session_record::SessionType::Acp,
                                                                       session_record::TovanMode::Auto)).value();
  auto& logs = tovan::log_capture::LogCapture::get();
  (void)logs.take();
  // Called directly, without a load, so the one possible source of the warning is the setup step.
  // The second argument is the text that the warning must carry.
  runtime.block_on(server->send_setup_notifications(bare.id, "Failed to send ACP session setup notifications"));
  int warnings = 0;
  for (const auto& line : logs.take()) {
    if (line.find("Failed to send ACP session setup notifications") == std::string::npos) continue;
    ++warnings;
    // Level and target stand at the start of the line, so this pins both along with the message.
    EXPECT_TRUE(line.starts_with("WARN tovan::acp::server::dispatch Failed to send")) << line;
    EXPECT_NE(line.find("session_id=" + bare.id), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(quiet());
}

TEST_F(LoadSessionTest, ASessionWithoutAProviderNeedsAConfiguredOne) {
  // Stored before any provider was chosen, and none is configured now: the answer names
  // the setting the store could not find, and nothing is written.
  tovan::scoped_env::ScopedEnv no_provider("TOVAN_PROVIDER", nullptr);
  // With a null value the variable counts as not set, so a configuration from the surrounding
  // environment cannot supply what the session lacks.
  tovan::scoped_env::ScopedEnv no_model("TOVAN_MODEL", nullptr);
  auto bare = runtime.block_on(server->session_manager->create_session(folder.path(), "bare", session_record::SessionType::Acp,
                                                                       session_record::TovanMode::Auto)).value();
  auto refused = ask(2, "session/load", Json{{"sessionId", bare.id}, {"cwd", folder.path().string()}, {"mcpServers", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (acp_protocol::Error{-32603, "Internal error",
                                                  Json("Failed to resolve provider: Configuration value not found: TOVAN_PROVIDER")}));
  // Read back from the store to show that the refused load left no provider on the row and no live
  // session behind.
  const auto s = runtime.block_on(server->session_manager->get_session(bare.id, false)).value();
  EXPECT_FALSE(s.provider_name);
  EXPECT_FALSE(server->sessions->contains(bare.id));
}

}  // namespace
}  // namespace tovan::acp::server
