/*
 * Drives CodeExecutionClient through a real extension manager whose extensions are in-memory tool
 * sources. A test registers sources, makes a client for one disclosure mode, then calls its tools
 * and compares the text that comes back. Script calls travel from the client through the manager
 * to a source, which records them and answers with text the test chooses. The manager caches tool
 * lists, so a test that edits a source's tools invalidates that cache before it looks again. The
 * last test covers the timeout setting alone.
 */
#include "tovan/code_execution/code_execution_client.hpp"

#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/json/json.hpp>
#include <tovan/scoped_env/scoped_env.hpp>

namespace tovan::code_execution {
namespace {

// A tool source with fixed tools; each call is recorded and answered with the reply
// function's text.
class Source : public mcp_client::McpClientTrait {
public:
  // Handed out whole as a single page by list_tools. Tests replace it after registration to
  // simulate a tool set that changes during a session.
  std::vector<mcp::Tool> tools;
  std::function<std::string(const std::string&, const std::optional<Json>&)> reply =
      [](const std::string&, const std::optional<Json>&) { return std::string("{}"); };
  // Awaited after the call is recorded and before the reply is built, so a test can alter the
  // session while a script is still running.
  std::function<async::Task<void>()> on_call;
  // Guards calls while tools run. The tests read calls without it, but only after block_on has
  // returned.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::optional<Json>>> calls;

  async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string>,
                                                                          async::CancellationToken) override {
    mcp::ListToolsResult page;
    page.tools = tools;
    co_return page;
  }
  async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> call_tool(const mcp_client::ToolCallContext&,
                                                                        std::string name,
                                                                        std::optional<Json> arguments,
                                                                        async::CancellationToken) override {
    {
      // The inner scope releases the lock before the co_await below. A coroutine may resume on
      // another thread, and a std::mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex);
      calls.emplace_back(name, arguments);
    }
    if (on_call) co_await on_call();
    mcp::CallToolResult result;
    result.content.push_back({{"type", "text"}, {"text", reply(name, arguments)}});
    result.is_error = false;
    co_return result;
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
};

// Both values are pasted into the JSON unescaped, so they must not contain quotes or backslashes.
mcp::Tool described_tool(std::string_view name, std::string_view description) {
  auto text = std::string(R"({"name":")") + std::string(name) + R"(","description":")" + std::string(description) +
              R"(","inputSchema":{"type":"object","properties":{"text":{"type":"string"}}}})";
  return json::from_value<mcp::Tool>(json::parse(text).value()).value();
}

extension::ExtensionConfig stdio(std::string name) {
  return extension::StdioExtension{.name = std::move(name), .cmd = "c"};
}

class CodeExecution : public ::testing::Test {
protected:
  // The source is shared with the caller, who can still change its tools, reply or hook and
  // inspect its calls after the manager has it.
  std::shared_ptr<Source> add_source(const std::string& name, std::vector<mcp::Tool> tools) {
    auto source = std::make_shared<Source>();
    source->tools = std::move(tools);
    runtime.block_on(manager->add_extension(stdio(name), source));
    return source;
  }
  // Every call builds a separate client over the same manager, so tests that depend on state kept
  // between calls must hold on to one client.
  std::shared_ptr<CodeExecutionClient> client(ToolDisclosure mode) {
    extension_manager::PlatformExtensionContext context;
    context.extension_manager = manager;
    return std::make_shared<CodeExecutionClient>(std::move(context), mode);
  }
  // The one text of the result, "!" in front when it is an error.
  std::string call(CodeExecutionClient& c, std::string name, std::optional<Json> arguments) {
    mcp_client::ToolCallContext ctx;
    ctx.session_id = "s1";
    auto result = runtime.block_on(c.call_tool(ctx, std::move(name), std::move(arguments), {}));
    EXPECT_TRUE(result.has_value());
    // EXPECT_TRUE does not stop the function, so this return keeps a failed result from being
    // dereferenced below.
    if (!result) return "";
    EXPECT_EQ(result->content.size(), 1u);
    std::string text = result->content.at(0).value("text", "");
    // An absent is_error counts as success. The "!" lets one string comparison check both the text
    // and the error flag.
    return result->is_error.value_or(false) ? "!" + text : text;
  }

  // Declared before the manager so that it is destroyed after it; members are destroyed in reverse
  // order.
  async::Runtime runtime;
  std::shared_ptr<extension_manager::ExtensionManager> manager = extension_manager::ExtensionManager::create();
};

TEST_F(CodeExecution, TurnContextNamesWhatTheScriptCanCallInEachMode) {
  // The guidance that opens the text in catalog and sidecar mode, whether or not there are
  // functions to call.
  const std::string lead =
      "ALWAYS batch multiple tool operations into ONE execute_typescript call.\n"
      "- WRONG: Separate execute_typescript calls for read file, then write file\n"
      "- RIGHT: One execute_typescript with an async run() function that reads AND writes AND logs/returns as little "
      "information as needed for the next step.\n\n";
  EXPECT_EQ(runtime.block_on(client(ToolDisclosure::catalog)->get_moim("s1")),
            lead + "No execute_typescript callback functions are currently registered.\n");

  add_source("notes", {described_tool("add", "Add a note"), described_tool("list", "List notes"), described_tool("drop", "Drop a note")});
  // The count follows the registered tools: one source with three tools gives 3. The functions are
  // counted but not named in this mode.
  EXPECT_EQ(runtime.block_on(client(ToolDisclosure::catalog)->get_moim("s1")),
            lead +
                "3 callback functions are available only from inside execute_typescript. Do not call callback "
                "function names directly as tools. Use list_functions and get_function_details to inspect "
                "signatures before writing one execute_typescript call.\n");
  EXPECT_EQ(runtime.block_on(client(ToolDisclosure::sidecar)->get_moim("s1")),
            lead + "Prioritize calling tools with the execute_typescript tool, especially when multiple tools can be "
                   "called in one script.\n");
  // Here the tools appear as file paths, with the namespace capitalised: tool add of extension
  // notes becomes /sdk/Notes/add.d.ts.
  auto files = runtime.block_on(client(ToolDisclosure::filesystem)->get_moim("s1"));
  ASSERT_TRUE(files);
  EXPECT_NE(files->find("The available files are: "), std::string::npos) << *files;
  EXPECT_NE(files->find("/sdk/README.md"), std::string::npos) << *files;
  EXPECT_NE(files->find("/sdk/Notes/add.d.ts"), std::string::npos) << *files;

  // Without its manager the extension has nothing to say, in any mode.
  auto orphan = client(ToolDisclosure::sidecar);
  // The fixture held the owning reference, and the client does not keep the manager alive. The
  // orphan has to be made before this reset, because client() copies the fixture's pointer into
  // the context.
  manager.reset();
  // The answer is no value at all rather than an empty string, while a tool call still yields an
  // error result.
  EXPECT_EQ(runtime.block_on(orphan->get_moim("s1")), std::nullopt);
  EXPECT_EQ(call(*orphan, "list_functions", std::nullopt), "!Error: Failed to load callback configs");
}

TEST_F(CodeExecution, EveryFailureIsAnErrorResultWithItsText) {
  add_source("notes", {described_tool("add", "Add a note")});
  auto c = client(ToolDisclosure::sidecar);
  struct Case {
    std::string tool;
    std::optional<std::string_view> arguments;
    std::string want;
  };
  // Tool names match exactly, so a capital letter or an extension prefix makes them unknown.
  // Absent arguments are reported differently from an empty object: get_function_details gives
  // "Missing arguments" for the first and a missing field for the second. "nodot" fails because it
  // has no dot, while "Nope.add" is well formed and merely matches nothing, so its answer carries
  // no "!".
  const std::vector<Case> cases = {
      {"Execute_bash", "{}", "!Error: Unknown tool: Execute_bash"},
      {"code_execution__execute_bash", "{}", "!Error: Unknown tool: code_execution__execute_bash"},
      {"execute_bash", std::nullopt, "!Error: Missing arguments for execute_bash"},
      {"execute_bash", R"({"command":5})",
       "!Error: Failed to parse arguments: invalid type: integer `5`, expected a string"},
      {"get_function_details", std::nullopt, "!Error: Missing arguments for get_function_details"},
      {"get_function_details", R"({"functions":["nodot"]})",
       "!Error: Failed to parse arguments: Expected format '<mod_name>.<fn_name>', got 'nodot'"},
      {"get_function_details", R"({})", "!Error: Failed to parse arguments: missing field `functions`"},
      {"get_function_details", R"({"functions":["Nope.add"]})", "// No namespaces/functions match the request"},
      {"execute_typescript", std::nullopt, "!Error: Missing arguments for execute_typescript"},
      {"execute_typescript", R"({"tool_graph":[{"tool":"a/b"}]})",
       "!Error: Failed to parse arguments: missing field `description`"},
  };
  for (const auto& c2 : cases) {
    std::optional<Json> arguments;
    if (c2.arguments) arguments = Json::parse(*c2.arguments);
    EXPECT_EQ(call(*c, c2.tool, arguments), c2.want) << c2.tool;
  }
  // Tools the mode does not offer are still answered.
  const std::string listing = call(*c, "list_functions", Json::parse("[1]"));
  // An array as arguments gives the same listing as no arguments, so list_functions accepts input
  // of the wrong shape instead of reporting a parse error.
  EXPECT_EQ(listing, call(*c, "list_functions", std::nullopt));
  EXPECT_NE(listing.find("namespace Notes"), std::string::npos) << listing;
  EXPECT_NE(listing.find("add("), std::string::npos) << listing;
  EXPECT_NE(call(*c, "get_function_details", Json::parse(R"({"functions":["Notes.add"]})")).find("add("),
            std::string::npos);
}

TEST_F(CodeExecution, ScriptCallsReachTheToolsThroughTheManager) {
  auto notes = add_source("notes", {described_tool("add", "Add a note")});
  // Echoes what arrived as JSON text, with null for absent arguments, so the script's return value
  // shows what reached the tool.
  notes->reply = [](const std::string& name, const std::optional<Json>& arguments) {
    return Json{{"tool", name}, {"got", arguments ? *arguments : Json()}}.dump();
  };
  auto other = add_source("other", {described_tool("gone", "Leaves")});
  auto c = client(ToolDisclosure::catalog);
  // The first call passes an object, which arrives unchanged. The second passes a plain string,
  // which does not fail: the tool is called with no arguments, and the echo shows null.
  const std::string code = R"(async function run() {
    const first = await Notes.add({ text: "hi" });
    const second = await Notes.add("not an object");
    return { first, second };
  })";
  const std::string text = call(*c, "execute_typescript", Json{{"code", code}});
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Code Executed Successfully: true\n\n# Return Value\n```json\n", 0), 0u) << text;
  EXPECT_NE(text.find(R"("got": {)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("text": "hi")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("got": null)"), std::string::npos) << text;
  // An assertion rather than an expectation, since the next lines index into calls.
  ASSERT_EQ(notes->calls.size(), 2u);
  EXPECT_EQ(notes->calls[0].first, "add");
  EXPECT_FALSE(notes->calls[1].second.has_value());

  // A function whose tool left the session after the instance was prepared cannot be
  // routed; the script sees why.
  notes->calls.clear();
  // A shared pointer captured in the hook would make the source keep its own manager alive.
  std::weak_ptr<extension_manager::ExtensionManager> weak = manager;
  // A lambda coroutine reads its captures from the closure object, not from its own frame. The
  // closure is stored in notes->on_call, which must not be replaced while a call is running.
  notes->on_call = [weak]() -> async::Task<void> {
    if (auto m = weak.lock()) co_await m->remove_extension("other");
  };
  // Notes.add comes first because its hook removes the other extension. Other.gone was set up
  // before the script started, so it can still be called, but the call finds no route and throws.
  // The catch turns that into the returned text.
  const std::string unroutable = R"(async function run() {
    await Notes.add({});
    try { await Other.gone({}); return "called"; } catch (e) { return String(e); }
  })";
  const std::string failed = call(*c, "execute_typescript", Json{{"code", unroutable}});
  EXPECT_NE(failed.find("Dispatch error: "), std::string::npos) << failed;
  // The failure happened on the way, so the removed source never saw a call.
  EXPECT_TRUE(other->calls.empty());
}

TEST_F(CodeExecution, BashRunsOverTheSdkFilesAndReportsItsExit) {
  add_source("notes", {described_tool("add", "Add a note")});
  auto c = client(ToolDisclosure::catalog);
  // The relative paths resolve against the SDK root: README.md and Notes/add.d.ts are the files
  // that the filesystem mode lists under /sdk.
  const std::string listed = call(*c, "execute_bash", Json{{"command", "ls; cat Notes/add.d.ts"}});
  EXPECT_EQ(listed.rfind("Exit Code: 0\n\n# STDOUT\n", 0), 0u) << listed;
  EXPECT_NE(listed.find("README.md"), std::string::npos) << listed;
  EXPECT_NE(listed.find("add("), std::string::npos) << listed;
  // A failing command is still a result, not an error; what it wrote is gone next time.
  const std::string failed =
      call(*c, "execute_bash", Json{{"command", "echo x > /sdk/new.txt; grep -q no-such-text README.md"}});
  // The exit code is that of the last command: grep -q finds no match and gives 1, although the
  // echo before it succeeded. A leading "!" would break this prefix match, so it also shows that
  // the result is not flagged as an error.
  EXPECT_EQ(failed.rfind("Exit Code: 1\n\n# STDOUT\n", 0), 0u) << failed;
  const std::string later = call(*c, "execute_bash", Json{{"command", "cat /sdk/new.txt"}});
  EXPECT_EQ(later.rfind("Exit Code: ", 0), 0u) << later;
  // Requires the start to differ from "Exit Code: 0", meaning a nonzero code without fixing which.
  // The file written by the previous command no longer exists, so cat fails.
  EXPECT_EQ(later.rfind("Exit Code: 0", 0), std::string::npos) << later;
}

TEST_F(CodeExecution, TheFunctionsFollowTheSessionsToolSet) {
  auto notes = add_source("notes", {described_tool("add", "Add a note"), described_tool("list", "List notes")});
  auto c = client(ToolDisclosure::catalog);
  const std::string first = call(*c, "list_functions", std::nullopt);
  EXPECT_NE(first.find("Add a note"), std::string::npos) << first;
  // The same tools listed in another order are the same set.
  notes->tools = {described_tool("list", "List notes"), described_tool("add", "Add a note")};
  // Editing the source does not notify the manager, which may go on answering from its cached list
  // until it is told to drop it.
  runtime.block_on(manager->invalidate_tools_cache());
  // The whole text is compared, so the order in which a source lists its tools must not show in
  // the output either.
  EXPECT_EQ(call(*c, "list_functions", std::nullopt), first);
  // A changed description is a new set, registered again.
  notes->tools = {described_tool("add", "Append a note"), described_tool("list", "List notes")};
  runtime.block_on(manager->invalidate_tools_cache());
  const std::string changed = call(*c, "list_functions", std::nullopt);
  // The old text must be gone as well, so a new set replaces the earlier registration instead of
  // adding to it.
  EXPECT_EQ(changed.find("Add a note"), std::string::npos) << changed;
  EXPECT_NE(changed.find("Append a note"), std::string::npos) << changed;
  // The extension's own tools never become functions.
  runtime.block_on(manager->add_extension(extension::PlatformExtension{.name = "code_execution"}, c));
  // The client is now an extension of the manager whose tools it lists. An unchanged listing shows
  // that it leaves itself out, so scripts get no functions for its own tools.
  EXPECT_EQ(call(*c, "list_functions", std::nullopt), changed);
}

TEST(ExtensionTimeout, WholeSecondsOrThreeHundred) {
  struct Case {
    const char* setting;
    std::uint64_t seconds;
  };
  // Only a whole non-negative number is used. "2.5" is not cut to 2 but falls back to 300, as do
  // "-5", "abc" and an unset variable, given here as nullptr. "0" is a valid setting and stays 0.
  const Case cases[] = {{nullptr, 300}, {"abc", 300}, {"-5", 300}, {"2.5", 300}, {"10", 10}, {"0", 0}};
  for (const auto& c : cases) {
    tovan::scoped_env::ScopedEnv env("TOVAN_DEFAULT_EXTENSION_TIMEOUT", c.setting);
    EXPECT_EQ(extension_timeout_seconds(), c.seconds) << (c.setting ? c.setting : "unset");
  }
}

}  // namespace
}  // namespace tovan::code_execution
