#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <tovan/agent/agent_config.hpp>
#include <tovan/config/config.hpp>
#include <tovan/hooks/hook_loading.hpp>
#include <tovan/plugin_hooks/plugin_hooks.hpp>

#include "agent_test_support.hpp"

namespace tovan::plugin_hooks {
namespace {

using agent::testing::tool_response_texts;

void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PluginHookReply : public agent::testing::AgentFixture {
protected:
  std::shared_ptr<PluginHooks> hooks_from(std::string_view hooks_json) {
    auto root = folder.path() / "plugins" / "guard";
    write_file(root / "hooks" / "hooks.json", hooks_json);
    auto rules = hooks::load_hooks_of({{"guard", root, false}});
    return std::make_shared<PluginHooks>(std::move(rules));
  }

  std::vector<std::string> reply_with_tool_call(std::shared_ptr<PluginHooks> hooks) {
    auto agent = make_agent({.hooks = std::move(hooks)});
    const std::size_t before = provider->requests().size();
    provider->push_tool_calls({{"c1", "dev__echo", {{"text", "x"}}}});
    provider->push_text("understood");
    auto run = reply(agent, {.id = new_session()}, "try");
    EXPECT_FALSE(run.error) << run.error->message();
    return tool_response_texts(provider->requests().at(before + 1).messages);
  }
};

TEST_F(PluginHookReply, AConfiguredHookBlocksTheToolCall) {
  auto announced = folder.path() / "announced";
  auto seen = folder.path() / "seen";
  auto hooks = hooks_from(R"({"hooks":{
    "PreToolUse":[{"matcher":"echo$","hooks":[
      {"command":"cat > ')" + seen.string() + R"('; echo '{\"decision\":\"block\",\"reason\":\"echo is off limits\"}'"}]}],
    "PreToolUseResult":[{"hooks":[{"command":"cat > ')" + announced.string() + R"('"}]}]}})");
  auto texts = reply_with_tool_call(hooks);
  EXPECT_EQ(source->calls.load(), 0);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "error: Tool call denied by policy hook `guard`: echo is off limits. Do not retry; this is a policy "
            "denial, not a transient failure.");
  auto input = json::parse(read_file(seen)).value();
  EXPECT_EQ(input["event"], "PreToolUse");
  EXPECT_EQ(input["tool_name"], "dev__echo");
  EXPECT_EQ(input["tool_call_id"], "c1");
  EXPECT_EQ(input["tool_input"], (Json{{"text", "x"}}));
  auto result = json::parse(read_file(announced)).value();
  EXPECT_EQ(result["event"], "PreToolUseResult");
  EXPECT_EQ(result["decision"], "deny");
  EXPECT_EQ(result["blocked_by"], "guard");
  EXPECT_EQ(result["cause"], "policy_denial");
}

TEST_F(PluginHookReply, AHookThatCannotCompleteBlocksWhenConfiguredTo) {
  auto texts = reply_with_tool_call(
      // The hook reads its input first: one that exits at once may not get the payload at all.
      hooks_from(R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"cat >/dev/null; exit 1","on_failure":"block"}]}]}})"));
  EXPECT_EQ(source->calls.load(), 0);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            "error: Tool call blocked because policy hook `guard` could not complete: the hook exited with status 1 "
            "and no usable decision. That hook is configured to block on failure.");

  auto allowed = reply_with_tool_call(hooks_from(R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"exit 1"}]}]}})"));
  EXPECT_EQ(source->calls.load(), 1);
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_EQ(allowed[0], "echo: x");
}

TEST_F(PluginHookReply, AgentBuiltFromConfigLoadsThePluginRules) {
  // The process-wide store reads the user's plugins folder under HOME.
  const char* home = std::getenv("HOME");
  const std::string saved = home ? home : "";
  ::setenv("HOME", (folder.path() / "home").c_str(), 1);
  write_file(folder.path() / "home" / ".agents" / "plugins" / "guard" / "hooks" / "hooks.json",
             R"({"hooks":{"Stop":[{"hooks":[{"command":"true"}]}]}})");
  auto built = agent::Agent::with_config({.sessions = sessions, .load_hooks = plugin_hook_loader()});
  ::setenv("HOME", saved.c_str(), 1);
  ASSERT_NE(built->hooks(), nullptr);
  EXPECT_TRUE(built->hooks()->has_hooks(agent::HookEvent::Stop));
  EXPECT_FALSE(built->hooks()->has_hooks(agent::HookEvent::PreToolUse));
  auto off = agent::Agent::with_config({.sessions = sessions, .hooks_disabled = true, .load_hooks = plugin_hook_loader()});
  EXPECT_EQ(off->hooks(), nullptr);
}

}  // namespace
}  // namespace tovan::plugin_hooks
