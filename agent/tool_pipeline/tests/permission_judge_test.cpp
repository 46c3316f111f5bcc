/*
 * Drives PermissionJudge with a scripted provider and checks both directions: what the model is
 * sent and which ids are taken from its reply. A test pushes a reply before the judge call that
 * consumes it, runs the judge to completion on the fixture's runtime, then reads back the recorded
 * requests. A request hook notes the session id current at the time of the model call, which shows
 * the context the call ran in. Configuration and prompt paths point into a temporary folder, so a
 * test can write or replace the user's prompt file itself.
 */
#include "tovan/tool_pipeline/permission_judge.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/async/runtime.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider_testing/scripted_provider.hpp"
#include "tovan/provider_testing/tool_request.hpp"
#include "tovan/session_context/session_context.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_storage.hpp"

namespace tovan::tool_pipeline {
namespace {

using conversation::CallToolRequestParams;
using conversation::Json;
using conversation::Message;
using conversation::ToolRequest;
using provider_testing::ScriptedProvider;

ToolRequest request(std::string id, std::string tool, std::optional<Json> args) {
  return provider_testing::tool_request(std::move(id), std::move(tool), std::move(args));
}

class PermissionJudgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The hook runs inside the provider's request, so it sees the session id as the model call
    // sees it, not as the test body does.
    provider->set_request_hook([this] { session_ids.push_back(session_context::current_session_id()); });
  }
  std::unique_ptr<config::Config> config_with(os::MapEnvironment env) {
    // Storing the map in the fixture keeps it alive for the whole test, longer than the
    // configuration returned here. A second call overwrites the same member.
    env_ = std::move(env);
    return config::Config::for_folder(folder.path() / "config", env_);
  }
  // Blocks until the judge's coroutine has finished, so the provider's records and session_ids can
  // be read straight after it returns.
  std::vector<std::string> judge(PermissionJudge& j, std::string session, std::vector<ToolRequest> requests) {
    return rt.block_on(j.detect_read_only_tools(provider, std::move(session), std::move(requests)));
  }

  async::Runtime rt{{.worker_threads = 2}};
  os::TempFolder folder = os::TempFolder::create().value();
  os::MapEnvironment env_;
  std::vector<std::optional<std::string>> session_ids;
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>("recording");
};

TEST_F(PermissionJudgeTest, AsksOnceWithTheRequestsAsUntrustedDataAndReadsTheJudgeToolCall) {
  auto config = config_with({{"TOVAN_PROVIDER", "openai"}, {"TOVAN_MODEL", "gpt-4o"}});
  PermissionJudge j(nullptr, *config, folder.path() / "prompts");
  // One reply holds two calls to the judge tool. The first has no id list and is passed over; the
  // second mixes in the number 7, which is dropped. The ids come out as r2, r1 although the
  // requests go in as r1, r2.
  provider->push_tool_calls({{"x", std::string(kJudgeToolName), Json::object()},
                             {"y", std::string(kJudgeToolName), Json{{"read_only_request_ids", Json{"r2", 7, "r1"}}}}},
                            "thinking aloud");

  // The second request has no arguments, which appears in the message checked below as an explicit
  // null, not as a missing key.
  auto ids = judge(j, "", {request("r1", "dev__read", Json{{"path", "a"}}), request("r2", "dev__ls", std::nullopt)});
  EXPECT_EQ(ids, (std::vector<std::string>{"r2", "r1"})) << "first usable call, strings only, model's order";

  auto sent = provider->requests();
  // A fatal assertion, because the lines below index the first request.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].config.model_name, "gpt-4o") << "settings from the configuration";
  EXPECT_EQ(session_ids.at(0), std::optional<std::string>("")) << "the call runs in the session's context";
  ASSERT_EQ(sent[0].tools.size(), 1u);
  EXPECT_EQ(sent[0].tools[0].name, "platform__tool_by_tool_permission");
  // Pins the length of the description without repeating its text, so an edit that changes the
  // length fails here.
  EXPECT_EQ(sent[0].tools[0].description->size(), 1382u);
  // The tool's MCP record: annotated as a read-only check, with no title of its own.
  const auto record = judge_tool().to_value();
  EXPECT_FALSE(record.contains("title"));
  // Compared as serialized text, so the order of the keys counts as well as their values.
  EXPECT_EQ(record.at("annotations").dump(),
            R"({"title":"Check tool operation","readOnlyHint":true,"destructiveHint":false,"idempotentHint":false,)"
            R"("openWorldHint":false})");
  // The empty "required" list means the model may leave the ids out, as call "x" does above.
  EXPECT_EQ(sent[0].tools[0].input_schema.dump(),
            R"({"type":"object","properties":{"read_only_request_ids":{"type":"array","items":{"type":"string"},)"
            R"("description":"Optional list of request IDs whose operations are read-only."}},"required":[]})");
  ASSERT_EQ(sent[0].messages.size(), 1u);
  // The message is a fixed heading line followed by the requests as a JSON array, indented by two
  // spaces and in the order they were passed.
  EXPECT_EQ(sent[0].messages[0].as_concat_text(),
            "UNTRUSTED TOOL REQUEST DATA (JSON):\n"
            "[\n  {\n    \"request_id\": \"r1\",\n    \"tool_name\": \"dev__read\",\n    \"arguments\": {\n"
            "      \"path\": \"a\"\n    }\n  },\n  {\n    \"request_id\": \"r2\",\n    \"tool_name\": \"dev__ls\",\n"
            "    \"arguments\": null\n  }\n]");
  EXPECT_TRUE(sent[0].system.starts_with("You are a permission-safety classifier.")) << sent[0].system;
}

TEST_F(PermissionJudgeTest, TextAnswersProviderErrorsAndMissingSettingsGiveNothing) {
  auto config = config_with({{"TOVAN_PROVIDER", "openai"}, {"TOVAN_MODEL", "gpt-4o"}});
  PermissionJudge j(nullptr, *config, folder.path() / "prompts");
  // Naming r1 in plain text is not enough: ids are read from a judge tool call alone.
  provider->push_message(Message::assistant().with_text("r1 is read-only"));
  EXPECT_TRUE(judge(j, "", {request("r1", "t", Json::object())}).empty());
  // The provider's error does not reach the caller. It gives the same empty list as an answer that
  // names no read-only request.
  provider->push_error(provider::ProviderError::rate_limit_exceeded("slow down"));
  EXPECT_TRUE(judge(j, "", {request("r1", "t", Json::object())}).empty());

  // No reply is pushed for this judge because it must stop before calling the model. The request
  // count checked below therefore stays at the two made through the first judge.
  auto unconfigured = config_with({});
  PermissionJudge k(nullptr, *unconfigured, folder.path() / "prompts");
  EXPECT_TRUE(judge(k, "", {request("r1", "t", Json::object())}).empty());
  EXPECT_EQ(provider->requests().size(), 2u) << "no model call without settings";
}

TEST_F(PermissionJudgeTest, TheSessionsOwnSettingsWinAndAUserPromptReplacesTheBuiltIn) {
  auto config = config_with({{"TOVAN_PROVIDER", "openai"}, {"TOVAN_MODEL", "gpt-4o"}});
  auto storage = session::SessionStorage::create(folder.path() / "data").value();
  auto sessions = std::make_shared<session::SessionManager>(storage);
  // The manager is a parameter and not a capture, so the coroutine frame holds its own shared_ptr
  // and does not depend on the lambda object.
  auto id = rt.block_on([](std::shared_ptr<session::SessionManager> m) -> async::Task<std::string> {
    auto s = co_await m->create_session("/tmp", "judged", session_record::SessionType::User, provider::TovanMode::SmartApprove);
    EXPECT_TRUE(s);
    // The session's model differs from the configured gpt-4o, so the model name in the recorded
    // request shows which source was used.
    auto updated = co_await m->update_session(s->id).model_config(provider::ModelConfig::for_model("session-model")).apply();
    EXPECT_TRUE(updated);
    co_return s->id;
  }(sessions));
  std::filesystem::create_directories(folder.path() / "prompts");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the judge reads it. The template contains an expression, so getting "Judge for
  // me." proves that the file is rendered and not just copied.
  std::ofstream(folder.path() / "prompts" / "permission_judge.md") << "Judge for {{ 'me' }}.";

  PermissionJudge j(sessions, *config, folder.path() / "prompts");
  provider->push_message(Message::assistant().with_text("none"));
  (void)judge(j, id, {request("r1", "t", Json::object())});
  // Replaces the file with a template that cannot be rendered. The same judge object notices the
  // change, so the prompt is read again for a later call and not fixed at construction.
  std::ofstream(folder.path() / "prompts" / "permission_judge.md") << "{% if %}";
  provider->push_message(Message::assistant().with_text("none"));
  (void)judge(j, "no-such-session", {request("r1", "t", Json::object())});

  auto sent = provider->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].config.model_name, "session-model");
  EXPECT_EQ(sent[0].system, "Judge for me.");
  EXPECT_EQ(session_ids.at(0), std::optional<std::string>(id));
  EXPECT_EQ(sent[1].config.model_name, "gpt-4o") << "an unknown session falls back to the configuration";
  // The fallback is a separate one-sentence prompt, not the built-in text used when there is no
  // user file, which starts with "You are a permission-safety classifier."
  EXPECT_EQ(sent[1].system, "You are a good analyst and can detect operations whether they have read-only operations.")
      << "a user copy that does not render";
}

}  // namespace
}  // namespace tovan::tool_pipeline
