/*
 * Follows tool calls through whole replies and checks which events the hooks receive once each
 * call has ended. A recording hook object gathers the payloads while the agent runs scripted calls
 * against a small set of tools, and the tests then read the record. A completed call yields a
 * general event, followed by a more specific one after a successful shell command or file edit,
 * while a refused call yields none.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;

// Hooks for every event but Stop, recording each payload in the order it arrived.
class PayloadHooks : public AgentHooks {
public:
  // Guards emitted, which emit fills while a reply runs and after_the_call reads.
  std::mutex mutex;
  std::vector<HookContext> emitted;

  bool has_hooks(HookEvent event) const override { return event != HookEvent::Stop; }
  async::Task<void> emit(HookContext context) override {
    // Nothing is awaited while the lock is held, so the mutex is released on the thread that took
    // it. An await added below would break that.
    std::lock_guard lock(mutex);
    emitted.push_back(std::move(context));
    co_return;
  }
  // No denial, so the calls go ahead; Refusing below overrides this to stop them.
  async::Task<std::optional<HookDenial>> run_blocking(HookContext) override { co_return std::nullopt; }

  // Keeps only the four kinds sent after a call, in order of arrival, and returns copies so that
  // the caller can read them without the lock.
  std::vector<HookContext> after_the_call() {
    std::lock_guard lock(mutex);
    std::vector<HookContext> out;
    for (const auto& c : emitted) {
      if (c.event == HookEvent::PostToolUse || c.event == HookEvent::PostToolUseFailure ||
          c.event == HookEvent::AfterShellExecution || c.event == HookEvent::AfterFileEdit) {
        out.push_back(c);
      }
    }
    return out;
  }
};

// Tools named like shell, edit and read tools; a "fail" argument marks the result as an error.
class OpsTools : public extension_manager::McpClientTrait {
public:
  async::Task<extension_manager::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                                async::CancellationToken) override {
    mcp::ListToolsResult r;
    for (const char* name : {"run", "write", "cat"}) {
      // The three tools share one schema that lists the arguments of all the calls below, and only
      // the name is spliced in.
      auto text = std::string(R"({"name":")") + name + R"(","description":"d","inputSchema":{"type":"object","properties":{"text":{"type":"string"},"command":{"type":"string"},"path":{"type":"string"},"file_path":{"type":"string"},"fail":{"type":"boolean"}}}})";
      r.tools.push_back(json::from_value<mcp::Tool>(json::parse(text).value()).value());
    }
    co_return r;
  }
  async::Task<extension_manager::ServiceResult<mcp::CallToolResult>> call_tool(
      const extension_manager::ToolInvocationContext&, std::string, std::optional<Json> arguments,
      async::CancellationToken) override {
    mcp::CallToolResult result;
    result.content = Json::array({Json{{"type", "text"}, {"text", "done"}}});
    // Only the presence of "fail" counts, not its value: an argument of false would mark the
    // result as an error too.
    if (arguments && arguments->contains("fail")) {
      result.is_error = true;
    }
    co_return result;
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  async::Task<std::optional<std::string>> get_moim(std::string) override { co_return std::nullopt; }
};

// Flattens an event to one line of name, matcher and call id, with "-" for a missing part. The
// shell event of c1 reads "AfterShellExecution make test -", since it has a matcher but no call
// id.
std::string described(const HookContext& c) {
  return std::string(hook_event_name(c.event)) + " " + c.matcher_context.value_or("-") + " " +
         c.tool_call_id.value_or("-");
}

class PostToolEventsTest : public AgentFixture {
protected:
  PostToolEventsTest() {
    // The extension's name becomes the prefix of its tools, so "run" is called as ops__run.
    runtime.block_on(
        extensions->add_extension(extension::StdioExtension{.name = "ops", .cmd = "c"}, std::make_shared<OpsTools>()));
  }
};

TEST_F(PostToolEventsTest, EachFinishedCallTellsTheHooksHowItEnded) {
  auto hooks = std::make_shared<PayloadHooks>();
  auto agent = make_agent({.hooks = hooks});
  // One call per round keeps the order of the events fixed.
  provider->push_tool_calls({{"c1", "ops__run", {{"command", "make test"}}}});
  // The empty path is passed over in favour of file_path, so the edit event names src/a.cpp.
  provider->push_tool_calls({{"c2", "ops__write", {{"path", ""}, {"file_path", "src/a.cpp"}}}});
  provider->push_tool_calls({{"c3", "ops__cat", {{"path", "notes.md"}}}});
  // A shell call whose result is an error gives only PostToolUseFailure, with no
  // AfterShellExecution after it.
  provider->push_tool_calls({{"c4", "ops__run", {{"command", "false"}, {"fail", true}}}});
  provider->push_tool_calls({{"c5", "dev__echo", {{"text", "x"}}}});
  provider->push_tool_calls({{"c6", "gone__run", {{"command", "ls"}}}});
  provider->push_text("all done");
  auto run = reply(agent, {.id = new_session()}, "go");
  ASSERT_FALSE(run.error) << run.error->message();

  auto after = hooks->after_the_call();
  std::vector<std::string> seen;
  for (const auto& c : after) {
    seen.push_back(described(c));
  }
  // The call of gone__run, a tool the turn did not offer, never runs: no hook hears of it.
  EXPECT_THAT(seen, ElementsAre("PostToolUse ops__run c1", "AfterShellExecution make test -",
                                "PostToolUse ops__write c2", "AfterFileEdit src/a.cpp -",
                                "PostToolUse ops__cat c3",  // reads have no after-event
                                "PostToolUseFailure ops__run c4", "PostToolUse dev__echo c5"));
  for (const auto& c : after) {
    EXPECT_EQ(c.working_dir, folder.path().string()) << described(c);
    ASSERT_TRUE(c.tool_input) << described(c);
    EXPECT_TRUE(c.tool_input->is_object());
  }
  // The first two entries both stem from c1. The shell event has the command as its matcher, yet
  // still carries the tool's name and input.
  EXPECT_EQ(after[0].tool_name, "ops__run");
  EXPECT_EQ((*after[1].tool_input)["command"], "make test");
  EXPECT_EQ(after[1].tool_name, "ops__run");
  EXPECT_FALSE(after[1].tool_call_id);

  // The model still sees every outcome, the failed and the unknown call included.
  auto texts = tool_response_texts(provider->requests().back().messages);
  // One response for each of c1 to c6, although only five of the calls reached the hooks.
  EXPECT_EQ(texts.size(), 6u);
}

TEST_F(PostToolEventsTest, RefusedCallsFireNoPostEvents) {
  // Changes the verdict alone and inherits the recording, so an empty list below means that no
  // such event was sent, not that nobody was listening.
  class Refusing : public PayloadHooks {
  public:
    async::Task<std::optional<HookDenial>> run_blocking(HookContext) override {
      co_return HookDenial{"not today", "gate"};
    }
  };
  auto hooks = std::make_shared<Refusing>();
  auto agent = make_agent({.hooks = hooks});
  provider->push_tool_calls({{"c1", "ops__run", {{"command", "rm -rf build"}}}});
  provider->push_text("ok");
  auto run = reply(agent, {.id = new_session()}, "go");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_TRUE(hooks->after_the_call().empty());
}

}  // namespace
}  // namespace tovan::agent::testing
