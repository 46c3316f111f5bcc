/*
 * Checks what a child agent has after prepare_subagent: its provider, model, extensions, system
 * prompt and tools, and which step an error names when preparation is refused. The fixture makes a
 * temporary folder, a stored sub-agent session, an in-process tool server and a task that uses a
 * scripted provider. A test may change the task first, then calls prepare, and the successful
 * cases pass the result to first_request, which runs one reply and reads back what the provider
 * was sent. The configuration folder lies inside the temporary one, so a test can put its own
 * prompt template there.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tovan/agent/agent.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/builtin_extension/builtin_registry.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/mcp/server.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/summon/subagent_agent.hpp>

#include "tool_server.hpp"

namespace tovan::summon {
namespace {

namespace fs = std::filesystem;
using provider_testing::ScriptedProvider;

// An in-process server with one tool for the model and one meant only for apps.
class KitServer final : public mcp_client::testing::ToolServer {
public:
  KitServer() : ToolServer("kit") {}

protected:
  async::Task<std::expected<Json, mcp::ErrorObject>> on_request(mcp::Request request,
                                                                mcp::RequestContext) override {
    if (request.method == "tools/list") {
      co_return json::parse(R"({"tools":[
          {"name":"look","inputSchema":{"type":"object"}},
          {"name":"widget","inputSchema":{"type":"object"},"_meta":{"ui":{"visibility":["app"]}}}]})")
          .value();
    }
    // Any other request that reaches this handler is refused; the tests only need the tools to be
    // listed, not called.
    co_return std::unexpected(mcp::ErrorObject{.code = -32601, .message = "no"});
  }
};

class SubagentPreparation : public ::testing::Test {
protected:
  // The variable is set before anything is prepared, so prompt templates are looked up under the
  // temporary folder and not in the user's own configuration.
  SubagentPreparation() {
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "xdg").c_str(), 1);
    // The server callback captures the executor by value and therefore does not refer back to the
    // fixture object.
    auto executor = runtime.executor();
    builtin_extension::register_builtin_extension(
        "kit", [executor](std::unique_ptr<mcp::ByteReader> in, std::unique_ptr<mcp::ByteWriter> out) {
          auto transport = std::make_unique<mcp::StreamTransport>(std::move(in), std::move(out), "kit server");
          (void)mcp::serve(executor, std::move(transport), std::make_shared<KitServer>());
        });
    storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    // The session manager assigns the id. It is kept because prepare and the reply must both name
    // this stored session.
    session_id = runtime.block_on(sessions->create_session(folder.path(), "sub", session_record::SessionType::SubAgent,
                                                           provider::TovanMode::Auto))
                     .value()
                     .id;
    task.provider = provider;
    task.model_config = provider::ModelConfig::for_model("child-model");
    task.max_turns = 5;
    task.working_dir = folder.path();
    // One extension that starts and one whose command does not exist, to show that a failed start
    // does not stop the preparation.
    task.extensions = {extension::BuiltinExtension{.name = "kit", .timeout = 10},
                       extension::StdioExtension{.name = "broken", .cmd = (folder.path() / "no-such-server").string()}};
  }

  Result<PreparedSubagent> prepare(const recipe::Recipe& recipe, std::string id) {
    return runtime.block_on(
        prepare_subagent({.sessions = sessions, .session_naming_disabled = true}, recipe, task, std::move(id)));
  }

  // The system prompt and tool names the provider is sent on the child's first turn. A
  // recipe with a response asks again after an answer without it, so the reply is held to
  // the task's own turn limit, as the runner holds it: without one it would ask a thousand
  // times over an ever longer conversation.
  std::pair<std::string, std::vector<std::string>> first_request(const PreparedSubagent& prepared) {
    // The answer is queued before the reply starts, so the scripted provider has something to give
    // on the first turn.
    provider->push_text("done");
    auto stream = runtime.block_on(prepared.agent->reply(
        conversation::Message::user().with_text(prepared.first_message),
        {.id = session_id, .max_turns = static_cast<std::uint32_t>(*task.max_turns)}, {}, false));
    EXPECT_TRUE(stream);
    // The stream is run to its end and its items are ignored; only the requests recorded by the
    // provider matter afterwards.
    while (stream && runtime.block_on(stream->next())) {
    }
    auto requests = provider->requests();
    EXPECT_FALSE(requests.empty());
    // EXPECT_FALSE records a failure but does not return, so this keeps requests[0] from reading
    // an empty list.
    if (requests.empty()) return {};
    std::vector<std::string> tools;
    for (const auto& t : requests[0].tools) tools.push_back(t.name);
    return {requests[0].system, tools};
  }

  // Members are destroyed in reverse order: the task, provider and session objects go before the
  // runtime, and the folder that holds their files goes last.
  os::TempFolder folder = os::TempFolder::create().value();
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  std::shared_ptr<session::SessionStorage> storage;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("scripted");
  std::string session_id;
  TaskConfig task;
};

TEST_F(SubagentPreparation, TheChildGetsItsProviderExtensionsFinalOutputToolAndPrompt) {
  recipe::Recipe recipe;
  recipe.instructions = "Count the files.";
  // The response schema is what adds recipe__final_output. Together with kit__look it makes the 2
  // tools the prompt is expected to count.
  recipe.response = recipe::Response{json::parse(R"({"type":"object","properties":{"n":{"type":"integer"}}})").value()};
  // Drops lines captured earlier, so the take after the preparation holds only what was logged
  // since.
  tovan::log_capture::LogCapture::get().take();
  auto prepared = prepare(recipe, session_id);
  ASSERT_TRUE(prepared) << prepared.error().message();
  // The recipe has instructions but no prompt, so the first message is the fixed opening.
  EXPECT_EQ(prepared->first_message, "Begin.");

  auto lines = tovan::log_capture::LogCapture::get().take();
  // Only the start of the line is compared, because the rest is the reason the start failed.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("DEBUG tovan::agents::subagent_handler Failed to add extension 'broken' to subagent: ");
  }));

  // The provider, the model and the extension that started are on the child's session.
  auto stored = runtime.block_on(sessions->get_session(session_id, false)).value();
  EXPECT_EQ(stored.provider_name, "scripted");
  ASSERT_TRUE(stored.model_config);
  EXPECT_EQ(stored.model_config->model_name, "child-model");
  auto recorded = stored.extension_data["enabled_extensions.v0"]["extensions"];
  // Two extensions were asked for and one is recorded: the one that failed to start leaves no
  // trace on the session.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["name"], "kit");

  auto [system, tools] = first_request(*prepared);
  EXPECT_NE(system.find("You are a specialized subagent within Quorin Assistant."), std::string::npos) << system;
  EXPECT_NE(system.find("The maximum number of turns to respond is 5."), std::string::npos);
  EXPECT_NE(system.find("**Subagent ID**: " + session_id), std::string::npos);
  EXPECT_NE(system.find("# Task Instructions\nCount the files."), std::string::npos);
  // The app-only tool is neither counted nor named.
  EXPECT_NE(system.find("You have access to 2 tools: kit__look, recipe__final_output"), std::string::npos) << system;
  EXPECT_NE(std::find(tools.begin(), tools.end(), "recipe__final_output"), tools.end());
}

TEST_F(SubagentPreparation, WithoutInstructionsOrResponseThePromptHasNoTaskSection) {
  recipe::Recipe recipe;
  recipe.prompt = "Look around.";
  // With no extensions and no response there is no source of tools, so the prompt counts 0 and its
  // list is empty after the colon.
  task.extensions.clear();
  auto prepared = prepare(recipe, session_id);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->first_message, "Look around.");
  auto [system, tools] = first_request(*prepared);
  EXPECT_EQ(system.find("# Task Instructions"), std::string::npos) << system;
  EXPECT_NE(system.find("You have access to 0 tools: \n"), std::string::npos) << system;
  EXPECT_TRUE(tools.empty());
}

TEST_F(SubagentPreparation, RefusalsStopThePreparationWithTheirStep) {
  task.extensions.clear();
  // The extensions are cleared and the recipe is empty, so the unknown session is the only thing
  // wrong, and it shows at the provider step.
  auto unknown = prepare(recipe::Recipe{}, "no-such-session");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message().starts_with("Failed to set provider on sub agent: ")) << unknown.error().message();

  recipe::Recipe bad_schema;
  // An empty object parses as JSON but is refused as a schema. The session is valid this time, so
  // the provider step is passed.
  bad_schema.response = recipe::Response{json::parse("{}").value()};
  auto refused = prepare(bad_schema, session_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "empty json_schema is not allowed");

  // The user's own copy of the template replaces the built-in one, broken or not.
  fs::create_directories(folder.path() / "xdg" / "tovan" / "prompts");
  // The temporary stream closes at the end of the statement, so the text is on disk before prepare
  // reads it. An if without a condition cannot be rendered.
  std::ofstream(folder.path() / "xdg" / "tovan" / "prompts" / "subagent_system.md") << "{% if %}";
  auto broken = prepare(recipe::Recipe{}, session_id);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("Failed to render subagent system prompt: ")) << broken.error().message();
}

}  // namespace
}  // namespace tovan::summon
