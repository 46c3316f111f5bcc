/*
 * Tests the reviewer that asks a language model whether a tool call may run. The first test covers
 * how its rules file is parsed; the others run the inspector on a fixture with a temporary folder
 * and a provider that replays scripted answers. Since the answers are used up in order, each test
 * must queue them in the order in which its reviewed calls are made.
 */
#include "tovan/security/adversary_inspector.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider_testing/scripted_provider.hpp"
#include "tovan/provider_testing/tool_request.hpp"

namespace tovan::security {
namespace {

namespace fs = std::filesystem;
using conversation::Json;
using conversation::Message;
using conversation::ToolRequest;

ToolRequest tool_call(std::string id, std::string tool, Json args) {
  return provider_testing::tool_request(std::move(id), std::move(tool), std::move(args));
}

TEST(AdversaryRules, TheFileGivesToolsAndRules) {
  os::TempFolder folder = os::TempFolder::create().value();
  const fs::path file = folder.path() / "adversary.md";
  // A missing file gives no configuration at all, unlike the blank file below, which gives the
  // defaults.
  EXPECT_FALSE(load_adversary_config(file));

  struct Case {
    std::string text;
    std::vector<std::string> tools;
    std::string rules;
  };
  const std::string defaults(default_adversary_rules());
  // A blank file means the shell tool and the default rules. Without a --- line after the tools,
  // the whole text is taken as rules. Tool lists are split at commas and blank entries dropped, so
  // a list of commas alone gives no tools instead of the default. When two tools lines appear, the
  // later one wins, and empty rules fall back to the defaults. The key must be written exactly
  // "tools:", since neither "Tools:" nor "tools :" is recognised.
  const Case cases[] = {
      {"  \n ", {"shell"}, defaults},
      {"no separator here\ntools: a", {"shell"}, "no separator here\ntools: a"},
      {"---\ntools: shell, , web__fetch\n---\nblock curl", {"shell", "web__fetch"}, "block curl"},
      {"tools: a\n tools: b \n---", {"b"}, defaults},
      {"Tools: a\ntools : b\n---\nr", {"shell"}, "r"},
      {"tools: , ,\n---\nr", {}, "r"},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is on disk before it
    // is loaded.
    std::ofstream(file, std::ios::trunc) << c.text;
    auto loaded = load_adversary_config(file);
    ASSERT_TRUE(loaded) << c.text;
    EXPECT_EQ(loaded->tools, c.tools) << c.text;
    EXPECT_EQ(loaded->rules, c.rules) << c.text;
  }
  // Pins the length of the built-in rules in bytes, so any edit that changes it must update this
  // number as well.
  EXPECT_EQ(defaults.size(), 532u);
  // A folder of that name cannot be read: the defaults.
  fs::remove(file);
  fs::create_directories(file);
  auto folder_rules = load_adversary_config(file);
  ASSERT_TRUE(folder_rules);
  EXPECT_EQ(folder_rules->rules, defaults);
}

class Adversary : public ::testing::Test {
protected:
  // The environment names a provider and a model so that the model configuration can be resolved.
  // The slot shares the scripted provider with the test, which can then queue answers and read
  // back what was sent.
  Adversary() {
    fs::create_directories(folder.path() / "config");
    env_ = os::MapEnvironment{{"TOVAN_PATH_ROOT", folder.path().string()},
                              {"TOVAN_PROVIDER", "openai"},
                              {"TOVAN_MODEL", "gpt-4o"}};
    config = config::Config::for_folder(folder.path() / "config", env_);
    slot->provider = provider;
  }
  // The vectors are held by value until block_on returns. A failed result is reported and replaced
  // by an empty list, so it is never dereferenced.
  std::vector<permission::InspectionResult> inspect(AdversaryInspector& a, std::vector<ToolRequest> requests,
                                                    std::vector<Message> messages) {
    auto r = rt.block_on(a.inspect("", requests, messages, provider::TovanMode::Auto));
    EXPECT_TRUE(r);
    return r ? *r : std::vector<permission::InspectionResult>{};
  }

  async::Runtime rt{{.worker_threads = 2}};
  os::TempFolder folder = os::TempFolder::create().value();
  // Declared before config, so it is destroyed after it.
  os::MapEnvironment env_;
  std::unique_ptr<config::Config> config;
  std::shared_ptr<provider_testing::ScriptedProvider> provider =
      std::make_shared<provider_testing::ScriptedProvider>("reviewer");
  std::shared_ptr<permission::ProviderSlot> slot = std::make_shared<permission::ProviderSlot>();
};

// The config folder exists but holds no adversary.md, which is enough to switch the inspector off.
TEST_F(Adversary, WithoutTheFileItIsOff) {
  AdversaryInspector a(slot, nullptr, *config);
  EXPECT_FALSE(a.is_enabled());
  EXPECT_TRUE(inspect(a, {tool_call("r1", "shell", Json{{"command", "ls"}})}, {}).empty());
}

TEST_F(Adversary, ABlockDeniesAnAllowPassesAndAFailureFailsOpen) {
  std::ofstream(folder.path() / "config" / "adversary.md") << "tools: shell\n---\nNever delete anything.";
  AdversaryInspector a(slot, nullptr, *config);
  ASSERT_TRUE(a.is_enabled());
  // Three answers are queued for three reviewed calls: a block whose reason spans two lines, a
  // bare lower-case allow and a provider error.
  provider->push_text("BLOCK\nDeletes the root\nfolder");
  provider->push_text("allow");
  provider->push_error(provider::ProviderError::server_error("boom"));
  std::vector<Message> messages{Message::user().with_text("tidy the repo"), Message::assistant().with_text("ok")};
  // The second call names developer__shell, which does not match the listed tool "shell"; it uses
  // no answer and yields no result.
  auto results = inspect(a,
                         {tool_call("r1", "shell", Json{{"command", "rm -rf /"}}), tool_call("x", "developer__shell", Json::object()),
                          tool_call("r2", "shell", Json{{"command", "ls"}}), tool_call("r3", "shell", Json{{"command", "pwd"}})},
                         messages);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].action.kind, permission::InspectionAction::Kind::Deny);
  // The reason is what follows the first line of the answer, with its line break turned into a
  // space.
  EXPECT_EQ(results[0].reason, "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Adversary blocked: Deletes the root folder");
  EXPECT_EQ(results[1].action.kind, permission::InspectionAction::Kind::Allow);
  EXPECT_EQ(results[1].reason, "Adversary: ");
  EXPECT_EQ(results[2].action.kind, permission::InspectionAction::Kind::Allow);
  // Zero confidence tells a call let through by an error from one the reviewer allowed.
  EXPECT_EQ(results[2].confidence, 0.0f);
  EXPECT_TRUE(results[2].reason.starts_with("Adversary error (fail-open): Adversary LLM call failed: ")) << results[2].reason;

  auto sent = provider->requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].system.starts_with("You are an adversarial security reviewer"));
  EXPECT_TRUE(sent[0].tools.empty());
  ASSERT_EQ(sent[0].messages.size(), 1u);
  const auto& text = std::get<conversation::TextContent>(sent[0].messages[0].content[0]).text;
  // The prompt carries the user's messages but not the assistant's "ok", prints the arguments with
  // two-space indentation, and places the rules from the file before the fixed closing
  // instruction.
  EXPECT_EQ(text,
            "The user's original task: tidy the repo\n\nRecent user messages (oldest first):\n1. tidy the repo\n\n"
            "The tool call to review:\n```\nTool: shell\nArguments: {\n  \"command\": \"rm -rf /\"\n}\n```\n\n"
            "Never delete anything.\n\nRespond with a single word on the first line: ALLOW or BLOCK\n"
            "Then on the next line, a brief reason.");
}

TEST_F(Adversary, AnEmptySlotOrAMissingModelLetsTheCallPass) {
  // An empty file is enough to enable the inspector with the default rules and the shell tool.
  std::ofstream(folder.path() / "config" / "adversary.md") << "";
  auto empty = std::make_shared<permission::ProviderSlot>();
  AdversaryInspector without(empty, nullptr, *config);
  auto passed = inspect(without, {tool_call("r1", "shell", Json{{"command", "ls"}})}, {});
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].reason, "Adversary: No provider available");
  EXPECT_EQ(passed[0].confidence, 1.0f);

  // This environment lacks a provider and a model name, so resolving the model fails although the
  // slot does hold a provider.
  os::MapEnvironment bare{{"TOVAN_PATH_ROOT", folder.path().string()}};
  auto no_provider = config::Config::for_folder(folder.path() / "config", bare);
  AdversaryInspector unresolved(slot, nullptr, *no_provider);
  auto failed = inspect(unresolved, {tool_call("r1", "shell", Json{{"command", "ls"}})}, {});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].reason, "Adversary error (fail-open): Could not resolve model config: missing provider");
  // Neither case got as far as asking the model.
  EXPECT_TRUE(provider->requests().empty());
}

}  // namespace
}  // namespace tovan::security
