/*
 * Checks how tool calls are classified and which paths they touch, first on the helper functions
 * alone and then through a whole reply in which a hook refuses the call. The refusal reaches the
 * model as the tool's response, and the refused call's path still brings in its folder's hints.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <tovan/agent/tool_hooks.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

TEST(ToolHooks, KindsWordsAndTouchedPaths) {
  // The kind comes from the part after the "__" prefix, or from the whole name without one. The
  // match is case-sensitive, so "Shell" is Other, as is an empty tool name.
  EXPECT_EQ(tool_kind("developer__shell"), ToolKind::Shell);
  EXPECT_EQ(tool_kind("developer__Shell"), ToolKind::Other);
  EXPECT_EQ(tool_kind("developer__"), ToolKind::Other);
  EXPECT_EQ(tool_kind("read_file"), ToolKind::Read);

  EXPECT_EQ(shell_words(R"(grep -n 'a b' "c\$d" e\ f # gone)"),
            (std::vector<std::string>{"grep", "-n", "a b", "c$d", "e f"}));
  // An unclosed quote gives no result at all, not the words read so far.
  EXPECT_FALSE(shell_words("echo 'open"));

  const std::filesystem::path wd = "/work";
  auto paths = [&](const char* json) { return touched_paths(conversation::Json::parse(json), wd); };
  EXPECT_THAT(paths(R"({"command": "cat -n notes.txt"})"), ElementsAre("/work/notes.txt"));
  EXPECT_TRUE(paths(R"({"command": "ls src"})").empty());
  // The path is joined to the working folder without resolving "..", and the command that cannot
  // be split does not discard it.
  EXPECT_THAT(paths(R"({"path": "../x/y", "command": "echo 'open"})"), ElementsAre("/work/../x/y"));
  EXPECT_THAT(paths(R"({"path": "/abs/file"})"), ElementsAre("/abs/file"));
}

class PolicyHooks : public AgentFixture {};

TEST_F(PolicyHooks, APreToolUseDenialAnswersTheCallWithoutRunningIt) {
  auto hooks = std::make_shared<RecordingHooks>();
  hooks->deny = true;
  auto agent = make_agent({.hooks = hooks});
  std::filesystem::create_directories(folder.path() / "a");
  std::ofstream(folder.path() / "a/AGENTS.md") << "hints of a";
  provider->push_tool_calls({{"c1", "dev__echo", {{"text", "x"}, {"path", "a/b.txt"}}}});
  provider->push_text("understood");
  // The Stop hooks of this recorder deny too; a cap of 0 ends the reply at the first block.
  ::setenv("TOVAN_STOP_HOOK_BLOCK_CAP", "0", 1);
  auto run = reply(agent, {.id = new_session()}, "try");
  ::unsetenv("TOVAN_STOP_HOOK_BLOCK_CAP");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(source->calls.load(), 0);
  // Request 0 asked for the tool; request 1 carries the denial back as the answer to c1.
  auto texts = tool_response_texts(provider->requests().at(1).messages);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "error: Tool call denied by policy hook `ci-gate`: tests are failing. Do not retry; this is a "
                      "policy denial, not a transient failure.");
  // The refused call's path still counts: its folder's hints reach the next turn.
  EXPECT_NE(provider->requests().at(1).system.find("hints of a"), std::string::npos);
  EXPECT_TRUE(agent->take_touched_paths().empty());
}

}  // namespace
}  // namespace tovan::agent::testing
