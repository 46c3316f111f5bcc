#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <tovan/agent/agent_config.hpp>
#include <tovan/config/config.hpp>
#include <tovan/hooks/hook_loading.hpp>
#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/environment.hpp>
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

TEST_F(PluginHookReply, LoadingMergesPluginsInDiscoveryOrder) {
  log_capture::LogCapture::get().take();
  auto home = folder.path() / "home";
  auto plugins = home / ".agents" / "plugins";
  write_file(plugins / "alpha" / "hooks" / "hooks.json", R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"a1"}]}]}})");
  write_file(plugins / "broken" / "hooks" / "hooks.json", R"({"hooks":{"PreToolUse":7}})");
  std::filesystem::create_directories(plugins / "folder" / "hooks" / "hooks.json");
  std::filesystem::create_directories(plugins / "empty");
  write_file(plugins / "off" / "hooks" / "hooks.json", R"({"hooks":{"Stop":[{"hooks":[{"command":"x"}]}]}})");
  write_file(plugins / "zeta" / "hooks" / "hooks.json",
             R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"z1"}]},{"hooks":[{"command":"z2"}]}],
                          "Stop":[{"hooks":[{"command":"s"}]}]}})");
  // A plugin's switch is keyed by its folder's path.
  write_file((folder.path() / "cfg") / "config.yaml", "plugins:\n  " + (plugins / "off").string() + ":\n    enabled: false\n");
  os::MapEnvironment env{{"HOME", home.string()}};
  auto config = config::Config::for_folder((folder.path() / "cfg"), env);

  auto r = load_plugin_hook_rules(*config);
  ASSERT_EQ(r.at(hooks::HookEvent::PreToolUse).size(), 3u);
  EXPECT_EQ(r.at(hooks::HookEvent::PreToolUse)[0].actions[0].command, "a1");
  EXPECT_EQ(r.at(hooks::HookEvent::PreToolUse)[1].actions[0].command, "z1");
  EXPECT_EQ(r.at(hooks::HookEvent::PreToolUse)[2].actions[0].command, "z2");
  EXPECT_EQ(r.at(hooks::HookEvent::Stop).size(), 1u);
  EXPECT_EQ(r.at(hooks::HookEvent::Stop)[0].plugin, "zeta");
  auto lines = log_capture::LogCapture::get().take();
  auto has = [&](std::string_view a, std::string_view b) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    });
  };
  EXPECT_EQ(has("WARN tovan::hooks Failed to load plugin hooks; skipping", "plugin=broken"), 1);
  EXPECT_EQ(has("Failed to load plugin hooks", "reading `PreToolUse` rules in"), 1);
  EXPECT_EQ(has("INFO tovan::hooks Loaded plugin hooks", "rule_count=4"), 1);
  EXPECT_EQ(has("Loaded plugin hooks", "PreToolUse, Stop"), 1);

}

}  // namespace
}  // namespace tovan::plugin_hooks
