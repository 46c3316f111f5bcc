// "session/new" and "session/set_mode" over a real connection, with a real store.
#include <fstream>

#include <tovan/acp/session_extensions.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/extension/enabled_extensions_state.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/provider_registry/builtin_constructors.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/scoped_env/scoped_env.hpp>
#include <tovan/session/session_manager.hpp>

#include "server_fixture.hpp"

namespace tovan::acp::server {
namespace {

using testing::parse;

// The literals join into one JSON text. The search for "MODE" is case-sensitive, so it passes over
// "availableModes" and "currentModeId" and finds only the placeholder at the end.
const char* const kModes =
    R"({"availableModes":[)"
    R"({"id":"auto","name":"auto","description":"Automatically approve tool calls"},)"
    R"({"id":"approve","name":"approve","description":"Ask before every tool call"},)"
    R"({"id":"smart_approve","name":"smart_approve","description":"Ask only for sensitive tool calls"},)"
    R"({"id":"chat","name":"chat","description":"Chat only, no tool calls"}],"currentModeId":"MODE"})";

// Works on a copy of the template: modes("auto") gives the full list with "auto" as the current
// mode. Without the placeholder in the text, replace would throw for a position out of range.
Json modes(std::string_view current) {
  std::string text = kModes;
  text.replace(text.find("MODE"), 4, current);
  return parse(text);
}

// Drives the session requests against a connected server and compares the answers with what the
// store and the live sessions hold. There is no SetUp here: each test calls start() itself, so it
// can first swap the provider or pass other client capabilities. After a successful "session/new"
// two setup notifications are waiting, and a test has to read them before it looks for later ones.
class NewSessionTest : public testing::ServerFixture {
protected:
  // A new session takes the configured provider and model; this one is not registered,
  // so its agents get the scripted provider below.
  tovan::scoped_env::ScopedEnv configured_provider{"TOVAN_PROVIDER", "scripted"};
  // Members, so that the settings cover the whole test and not just start().
  tovan::scoped_env::ScopedEnv configured_model{"TOVAN_MODEL", "m1"};
  std::shared_ptr<provider_testing::ScriptedProvider> provider =
      std::make_shared<provider_testing::ScriptedProvider>("scripted", 64'000);

  void start(std::string_view initialize = R"({"protocolVersion":1})") {
    // Takes the pointer as it is now, so a test that wants another provider must assign it before
    // calling start(). Request id 1 is used up here.
    server->execution_manager->set_default_provider(provider);
    connect();
    ASSERT_TRUE(ask(1, "initialize", parse(initialize)));
  }
  // "mcpServers" is always sent, if only as an empty array, because a request without it is
  // refused as unreadable.
  Json new_params(std::optional<Json> meta = std::nullopt, Json servers = Json::array()) {
    Json p{{"cwd", folder.path().string()}, {"mcpServers", std::move(servers)}};
    if (meta) p["_meta"] = std::move(*meta);
    return p;
  }
  std::vector<session_record::Session> stored() {
    // Lists the three kinds that "session/new" makes in these tests, so a row left behind by a
    // refused request would show up whichever of them it had.
    return runtime.block_on(server->session_manager->list_sessions_by_types(
        {session_record::SessionType::User, session_record::SessionType::Acp, session_record::SessionType::Hidden})).value();
  }
  session_record::Session stored_one(const std::string& id) {
    return runtime.block_on(server->session_manager->get_session(id, false)).value();
  }
  // The usage update and the commands update that follow a new session's answer.
  void skip_setup_notifications() {
    (void)notification();
    // The usage update before this one is dropped unchecked; the tests that care about it read it
    // themselves.
    EXPECT_EQ(notification().at("params").at("update").at("sessionUpdate"), "available_commands_update");
  }
  Json notification() {
    auto m = next();
    auto* n = std::get_if<mcp::Notification>(&m);
    // Throws because a fatal assertion cannot be used in a function that returns a value. Absent
    // params become null in the result.
    if (!n) throw std::runtime_error("not a notification: " + mcp::encode(m));
    return Json{{"method", n->method}, {"params", n->params.value_or(Json())}};
  }
};

TEST_F(NewSessionTest, TheAnswerComesFirstThenTheSessionsUsage) {
  start();
  auto a = ask(2, "session/new", new_params());
  ASSERT_TRUE(a) << json::write(a.error().data.value_or(Json()));
  const std::string id = a->at("sessionId").get<std::string>();
  EXPECT_EQ(a->at("modes"), modes("auto"));
  // The scripted provider has no inventory, so no options are offered.
  EXPECT_FALSE(a->contains("configOptions"));
  EXPECT_FALSE(a->contains("models"));
  // Compares the whole record, so an extra key would fail too. No servers were sent, hence the
  // empty results.
  EXPECT_EQ(a->at("_meta"), (Json{{"extensionResults", Json::array()}, {"workingDir", folder.path().string()}}));
  // Nothing has been used yet, and the size is the 64'000 the scripted provider was built with.
  EXPECT_EQ(notification(), parse(R"({"method":"session/update","params":{"sessionId":")" + id +
                                  R"(","update":{"sessionUpdate":"usage_update","used":0,"size":64000}}})"));
  const Json commands = notification().at("params").at("update");
  EXPECT_EQ(commands.at("sessionUpdate"), "available_commands_update");
  // Only the first command is pinned; the list may hold more.
  EXPECT_EQ(commands.at("availableCommands").at(0), parse(R"({"name":"prompts","description":)"
                                                          R"("List available prompts, optionally filtered by extension",)"
                                                          R"("_meta":{"commandType":"Builtin"}})"));

  const auto s = stored_one(id);
  EXPECT_EQ(s.name, "New Chat");
  EXPECT_EQ(s.session_type, session_record::SessionType::Acp);
  EXPECT_EQ(s.provider_name, "scripted");
  EXPECT_TRUE(server->sessions->contains(id));
}

TEST_F(NewSessionTest, AClientTakingOwnNotificationsGetsThemBeforeTheStandardUsage) {
  // The client opts in through the "tovan" entry of its capabilities' "_meta"; the other tests
  // leave it out and get the standard update alone.
  start(R"({"protocolVersion":1,"clientCapabilities":{"_meta":{"tovan":{"customNotifications":true}}}})");
  auto a = ask(2, "session/new", new_params());
  ASSERT_TRUE(a);
  const std::string id = a->at("sessionId").get<std::string>();
  // The own form names the limit "contextLimit" and adds the two accumulated totals. It comes in
  // addition to the standard update, not in its place.
  EXPECT_EQ(notification(),
            parse(R"({"method":"_tovan/unstable/session/update","params":{"sessionId":")" + id +
                  R"(","update":{"sessionUpdate":"usage_update","used":0,"contextLimit":64000,)"
                  R"("accumulatedInputTokens":0,"accumulatedOutputTokens":0}}})"));
  EXPECT_EQ(notification().at("params").at("update").at("sessionUpdate"), "usage_update");
}

TEST_F(NewSessionTest, MetaSettlesKindAndName) {
  start();
  struct Case {
    const char* meta;
    session_record::SessionType type;
    const char* name;
  };
  // A true "hidden" wins before "client" is looked at, so the 5 does no harm here although it is
  // refused on its own. A client string makes a User session even when empty, and a null "hidden"
  // counts as absent. Titles are trimmed, including the wide space U+3000, and a blank one falls
  // back to the default name.
  const Case cases[] = {
      {R"({"hidden":true,"client":5})", session_record::SessionType::Hidden, "New Chat"},
      {R"({"hidden":false,"client":""})", session_record::SessionType::User, "New Chat"},
      {R"({"hidden":null,"sessionTitle":"  Fix the build \u3000"})", session_record::SessionType::Acp, "Fix the build"},
      {R"({"sessionTitle":" \t "})", session_record::SessionType::Acp, "New Chat"},
  };
  // Starts clear of id 1, which initialize has taken.
  int id = 10;
  for (const auto& c : cases) {
    auto a = ask(id++, "session/new", new_params(parse(c.meta)));
    ASSERT_TRUE(a) << c.meta;
    // Each creation leaves two notifications, so they are read before the next request is sent.
    skip_setup_notifications();
    const auto s = stored_one(a->at("sessionId").get<std::string>());
    EXPECT_EQ(s.session_type, c.type) << c.meta;
    EXPECT_EQ(s.name, c.name) << c.meta;
  }
}

TEST_F(NewSessionTest, BadRequestsAreRefusedAndLeaveNoSession) {
  start();
  // Exists but is no directory; it gets the same refusal as the path "gone", which does not exist.
  const auto file = folder.path() / "a-file";
  std::ofstream(file) << "x";
  struct Case {
    Json params;
    int code;
    Json data;
  };
  // Each row gives the request, the code and the exact data of the refusal. Where both the title
  // and the project id have the wrong type, the title is the one reported. In the last row the
  // http server is acceptable and the sse server after it sinks the whole request.
  const std::vector<Case> cases = {
      {Json{{"cwd", "relative/dir"}, {"mcpServers", Json::array()}}, -32602, Json("cwd must be an absolute path")},
      {Json{{"cwd", file.string()}, {"mcpServers", Json::array()}}, -32602, Json("invalid directory path")},
      {Json{{"cwd", (folder.path() / "gone").string()}, {"mcpServers", Json::array()}}, -32602,
       Json("invalid directory path")},
      {new_params(parse(R"({"hidden":"yes"})")), -32602, Json("hidden must be a boolean")},
      {new_params(parse(R"({"client":5})")), -32602, Json("client must be a string")},
      {new_params(parse(R"({"sessionTitle":5,"projectId":6})")), -32602, Json("sessionTitle must be a string")},
      {new_params(parse(R"({"provider":5})")), -32602, Json("provider must be a string")},
      {new_params(parse(R"({"provider":"no-such-provider"})")), -32602,
       Json("Unknown provider 'no-such-provider': Unknown provider: no-such-provider")},
      {new_params(std::nullopt, parse(R"([{"type":"http","name":"h","url":"http://127.0.0.1:9/mcp","headers":[]},)"
                                      R"({"type":"sse","name":"s","url":"http://x","headers":[]}])")),
       -32602, Json("SSE is unsupported, migrate to streamable_http")},
  };
  int id = 10;
  for (const auto& c : cases) {
    auto a = ask(id++, "session/new", c.params);
    ASSERT_FALSE(a) << json::write(c.params);
    EXPECT_EQ(a.error().code, c.code) << json::write(c.params);
    EXPECT_EQ(a.error().data, c.data) << json::write(c.params);
  }
  // The SSE refusal came after the row was made: it is gone again.
  EXPECT_TRUE(stored().empty());
  // Nothing may stay in the live sessions either, not just in the store.
  EXPECT_EQ(server->sessions->size(), 0U);

  // Kept out of the table because only the phase is compared, not the whole data.
  auto missing = ask(id++, "session/new", parse(R"({"cwd":"/"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, -32602);
  EXPECT_EQ(missing.error().data->at("phase"), "deserialization");
}

// The provider a session starts with: the one the request names (with its default model),
// else the configured one; with neither there is no session.
TEST_F(NewSessionTest, TheRequestsProviderElseTheConfiguredOne) {
  // Puts a scripted provider behind a built-in name, so the session gets a known provider without
  // an Ollama server running.
  provider_registry::install_builtin_constructor(
      "ollama", provider_registry::immediate_constructor([](auto&&, auto&&, auto&&, bool) -> tovan::Result<provider::ProviderPtr> {
        return std::make_shared<provider_testing::ScriptedProvider>("ollama");
      }));
  // Reset after the constructor is installed, so the lookups below use a registry set up with it.
  provider_registry::init::reset_registry();
  start();
  // Read from the registry instead of being written out, so the test still holds when the default
  // model changes.
  const std::string ollama_default = runtime.block_on(provider_registry::init::get_from_registry("ollama")).value().metadata.default_model;
  struct Case {
    const char* meta;
    const char* provider;
    std::string model;
  };
  // Naming only a provider brings that provider's default model, not the configured "m1". A null
  // provider counts as absent and takes both configured values.
  const Case cases[] = {{R"({"provider":"ollama"})", "ollama", ollama_default}, {R"({"provider":null})", "scripted", "m1"}};
  int id = 10;
  for (const auto& c : cases) {
    auto a = ask(id++, "session/new", new_params(parse(c.meta)));
    ASSERT_TRUE(a) << c.meta << ": " << json::write(a.error().data.value_or(Json()));
    skip_setup_notifications();
    const auto s = stored_one(a->at("sessionId").get<std::string>());
    EXPECT_EQ(s.provider_name, c.provider) << c.meta;
    // The model configuration is optional, so it must be known to exist before the next line reads
    // through it.
    ASSERT_TRUE(s.model_config) << c.meta;
    EXPECT_EQ(s.model_config->model_name, c.model) << c.meta;
  }
  // The registry is shared by the whole process, so the replacement is taken out again for the
  // tests that follow.
  provider_registry::uninstall_builtin_constructor("ollama");
  provider_registry::init::reset_registry();

  // The cases above have left sessions in the store, so the refusal is checked against this count
  // and not against zero.
  const std::size_t before = stored().size();
  // Overrides the fixture's own setting. The model stays configured, which shows that a model
  // alone is not enough.
  tovan::scoped_env::ScopedEnv no_provider("TOVAN_PROVIDER", nullptr);
  auto refused = ask(id++, "session/new", new_params());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -32603);
  EXPECT_EQ(refused.error().data, Json("Failed to resolve provider: Configuration value not found: TOVAN_PROVIDER"));
  EXPECT_EQ(stored().size(), before);
}

TEST_F(NewSessionTest, TheRequestsServersBecomeTheSessionsExtensions) {
  start();
  // The environment tries two things at once: a PATH entry, which must be dropped, and a repeated
  // name, of which the last value must win. That leaves only A=2.
  auto servers = parse(R"([{"name":"tool","command":"/nonexistent/tool","args":["-v"],)"
                       R"("env":[{"name":"PATH","value":"/evil"},{"name":"A","value":"1"},{"name":"A","value":"2"}],)"
                       R"("_meta":{"timeout":30}}])");
  auto a = ask(2, "session/new", new_params(std::nullopt, servers));
  ASSERT_TRUE(a) << json::write(a.error().data.value_or(Json()));
  const auto results = a->at("_meta").at("extensionResults");
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].at("name"), "tool");
  // The command does not exist, so the server cannot be started. That is reported in its own
  // result entry and does not fail the request.
  EXPECT_EQ(results[0].at("success"), false);
  EXPECT_TRUE(results[0].contains("error"));

  const auto s = stored_one(a->at("sessionId").get<std::string>());
  // The configuration is stored even though the start failed.
  const auto configs = agent::session_enabled_extensions(s.extension_data);
  ASSERT_TRUE(configs);
  ASSERT_EQ(configs->size(), 1U);
  // Points into configs and is null for an extension of another kind, hence the check before its
  // fields are read.
  const auto* stdio = (*configs)[0].as<extension::StdioExtension>();
  ASSERT_TRUE(stdio);
  EXPECT_EQ(stdio->cmd, "/nonexistent/tool");
  EXPECT_EQ(stdio->args, std::vector<std::string>{"-v"});
  EXPECT_EQ(stdio->envs.entries(), (extension::Envs::Map{{"A", "2"}}));
  EXPECT_EQ(stdio->timeout, 30U);
}

// Needs no server: it calls the conversion and the merge directly. A replaced configuration moves
// to the end of the list, which is what the order checks rely on.
TEST(SessionExtensions, ServersReplaceSameNamedConfigurationsAndTimeoutsMustBeWholeNumbers) {
  std::vector<extension::ExtensionConfig> configs{default_extension_config("developer"),
                                                  default_extension_config("memory")};
  auto servers = acp_protocol::mcp_servers_from(parse(
      R"([{"name":"developer","command":"dev","args":[],"env":[],"_meta":{"timeout":-5}},)"
      R"({"type":"http","name":"web","url":"http://h/mcp","headers":[{"name":"K","value":"1"}],"_meta":{"timeout":2.5}},)"
      R"({"name":"broken"},)"
      R"({"type":"http","name":"web","url":"http://h2/mcp","headers":[],"_meta":{"timeout":"30"}}])"));
  ASSERT_EQ(servers.size(), 3U);  // the entry of no known form is left out
  ASSERT_TRUE(add_mcp_servers_as_extensions(configs, std::move(servers)));
  // Starting from developer and memory, the new "developer" takes out the old one and goes last,
  // then "web" is added, and the second "web" replaces the first. That leaves memory, developer,
  // web.
  ASSERT_EQ(configs.size(), 3U);
  EXPECT_EQ(configs[0].name(), "memory");
  EXPECT_EQ(configs[1].name(), "developer");
  ASSERT_TRUE(configs[1].as<extension::StdioExtension>());
  // The -5 is dropped and the server is kept without a timeout.
  EXPECT_EQ(configs[1].as<extension::StdioExtension>()->timeout, std::nullopt);
  const auto* web = configs[2].as<extension::StreamableHttpExtension>();
  ASSERT_TRUE(web);
  EXPECT_EQ(web->uri, "http://h2/mcp");
  // A number written as a string is not taken as a timeout either.
  EXPECT_EQ(web->timeout, std::nullopt);
  // The first "web" had a header, so an empty list shows that the entry is replaced whole and not
  // merged.
  EXPECT_TRUE(web->headers.empty());
}

TEST_F(NewSessionTest, SetModeChecksTheModeFirstThenTellsTheClientBeforeAnswering) {
  start();
  auto made = ask(2, "session/new", new_params());
  ASSERT_TRUE(made);
  const std::string id = made->at("sessionId").get<std::string>();
  skip_setup_notifications();

  struct Refusal {
    const char* session;
    const char* mode;
    int code;
    std::string data;
  };
  // The first three rows have both a bad mode and an unknown session, and the mode is what gets
  // reported; only a valid mode brings out the missing session. Ids must match exactly, so a
  // capital letter or a hyphen for the underscore is refused.
  const Refusal refusals[] = {
      {"nope", "Auto", -32602, "Invalid mode: Auto"},
      {"nope", "", -32602, "Invalid mode: "},
      {"nope", "smart-approve", -32602, "Invalid mode: smart-approve"},
      {"nope", "chat", -32002, "Session not found: nope"},
  };
  int n = 10;
  for (const auto& r : refusals) {
    auto a = ask(n++, "session/set_mode", Json{{"sessionId", r.session}, {"modeId", r.mode}});
    ASSERT_FALSE(a) << r.mode;
    EXPECT_EQ(a.error().code, r.code) << r.mode;
    EXPECT_EQ(a.error().data, Json(r.data)) << r.mode;
  }

  // Sent without waiting for the answer, so that the next two reads can show the notification
  // arriving first.
  send(mcp::Request{std::int64_t{50}, "session/set_mode", Json{{"sessionId", id}, {"modeId", "smart_approve"}}});
  EXPECT_EQ(notification(), parse(R"({"method":"session/update","params":{"sessionId":")" + id +
                                  R"(","update":{"sessionUpdate":"current_mode_update","currentModeId":"smart_approve"}}})"));
  EXPECT_EQ(answer(), Json::object());
  // The change must reach both the running agent and the stored row.
  EXPECT_EQ(server->sessions->find(id).agent->tovan_mode(), provider::TovanMode::SmartApprove);
  EXPECT_EQ(stored_one(id).tovan_mode, provider::TovanMode::SmartApprove);
}

TEST_F(NewSessionTest, ConfigOptionsTakeValueIdsOfKnownOptions) {
  start();
  auto made = ask(2, "session/new", new_params());
  ASSERT_TRUE(made);
  const std::string id = made->at("sessionId").get<std::string>();
  skip_setup_notifications();
  struct Case {
    Json params;
    int code;
    Json data;
  };
  // The rows share one session and run in order. The last one is the only one that changes the
  // mode, and the check after the loop depends on it. A row without "type" is read as carrying a
  // value id.
  const std::vector<Case> cases = {
      {Json{{"sessionId", id}, {"configId", "mode"}, {"type", "boolean"}, {"value", true}}, -32602,
       Json("Expected a value ID")},
      {Json{{"sessionId", id}, {"configId", "colour"}, {"value", "red"}}, -32602,
       Json("Unsupported config option: colour")},
      {Json{{"sessionId", id}, {"configId", "mode"}, {"value", "Chat"}}, -32602, Json("Invalid mode: Chat")},
      // The mode changes, but a provider without an inventory has no options to show.
      {Json{{"sessionId", id}, {"configId", "mode"}, {"value", "chat"}}, -32603,
       Json("Unknown provider inventory: scripted")},
  };
  int n = 10;
  for (const auto& c : cases) {
    auto a = ask(n++, "session/set_config_option", c.params);
    ASSERT_FALSE(a) << json::write(c.params);
    EXPECT_EQ(a.error().code, c.code) << json::write(c.params);
    EXPECT_EQ(a.error().data, c.data) << json::write(c.params);
  }
  // The last request was answered with an error and still took effect, so a client cannot read
  // that error as "mode unchanged".
  EXPECT_EQ(server->sessions->find(id).agent->tovan_mode(), provider::TovanMode::Chat);
  // A number without a "type" already fails while the request is read, whereas the boolean marked
  // as such above is read and then refused with a message of its own.
  auto bad = ask(n++, "session/set_config_option", Json{{"sessionId", id}, {"configId", "mode"}, {"value", 3}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().data->at("phase"), "deserialization");
}

// Takes every mode but chat.
class NoChatProvider : public provider_testing::ScriptedProvider {
public:
  // Same name and limit as the fixture's provider, so it can stand in for it without other
  // changes.
  NoChatProvider() : ScriptedProvider("scripted", 64'000) {}
  // Returning itself makes this object the one asked about mode changes.
  provider::AgentSession* agent_session() override { return this; }
  provider::Task<provider::ProviderResult<>> update_mode(provider::TovanMode mode) override {
    // Refuses by returning an error, not by throwing. The other modes succeed, so a session can
    // still be created in auto.
    if (mode == provider::TovanMode::Chat) co_return std::unexpected(provider::ProviderError::execution_error("no chat here"));
    co_return provider::ProviderResult<>{};
  }
};

TEST_F(NewSessionTest, AModeTheProviderRefusesChangesNothing) {
  // Must come before start(), which hands the pointer to the execution manager.
  provider = std::make_shared<NoChatProvider>();
  start();
  auto made = ask(2, "session/new", new_params());
  ASSERT_TRUE(made);
  const std::string id = made->at("sessionId").get<std::string>();
  skip_setup_notifications();
  auto refused = ask(3, "session/set_mode", Json{{"sessionId", id}, {"modeId", "chat"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, -32603);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  // The provider's own wording after it is left open.
  EXPECT_EQ(refused.error().data->get<std::string>().rfind("Failed to update mode: Provider rejected mode update: ", 0), 0U)
      << json::write(*refused.error().data);
  // Neither the running agent nor the stored row may keep the refused mode.
  EXPECT_EQ(server->sessions->find(id).agent->tovan_mode(), provider::TovanMode::Auto);
  EXPECT_EQ(stored_one(id).tovan_mode, provider::TovanMode::Auto);
  // No mode notification went out.
  EXPECT_TRUE(quiet());
}

}  // namespace
}  // namespace tovan::acp::server
