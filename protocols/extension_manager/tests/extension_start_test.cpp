// Extensions started from their configuration: command lines, time-outs, a real npm MCP
// server behind prefixed tool names, failing starts, built-in and platform extensions.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/builtin_extension/builtin_registry.hpp>
#include <tovan/config/platform_extensions.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/mcp/server.hpp>
#include <tovan/os/temp_file.hpp>

#include "tool_server.hpp"
#include "tool_text.hpp"
#include "tovan/log_capture/log_capture.hpp"

namespace tovan::extension_manager {
namespace {

using extension::BuiltinExtension;
using extension::PlatformExtension;
using extension::StdioExtension;
using tovan::log_capture::LogCapture;
using namespace std::chrono_literals;

// Points into node_modules under the source tree, so the npm package has to be installed there.
// have_node() tests for the program alone; a missing script would show up later as a failed start.
const std::string everything =
    TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Asks the shell to run node and discards the output; status 0 means node was found and ran.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

// Turns down each lookup with the key in the error, so no configuration here can depend on a
// stored secret.
class NoSecrets final : public SecretSource {
public:
  [[nodiscard]] std::expected<Json, std::string> get_secret(std::string_view key) const override {
    return std::unexpected("Configuration value not found: " + std::string(key));
  }
};

using mcp_client::testing::text_of;

class ExtensionStart : public ::testing::Test {
protected:
  // Declared before the manager, and so destroyed after it: members go in reverse order, and the
  // manager's work runs on this runtime.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  std::shared_ptr<ExtensionManager> manager = ExtensionManager::create(ExtensionManager::Options{
      .secrets = std::make_shared<NoSecrets>(),
  });

  // googletest calls this even after a failed ASSERT, so children started by a broken test are
  // still closed while the runtime is alive. One test shuts the manager down itself, which makes
  // this a second shutdown there.
  void TearDown() override { runtime.block_on(manager->shutdown_all()); }

  // Uses /tmp as the working directory and no container. Tests that need a container call the
  // manager directly.
  ExtensionResult<void> add(extension::ExtensionConfig config, std::optional<std::string> session = std::nullopt) {
    return runtime.block_on(manager->add_extension(std::move(config), std::filesystem::path("/tmp"), std::nullopt,
                                                   std::move(session)));
  }

  std::vector<std::string> tool_names() {
    auto tools = runtime.block_on(manager->list_all_tools("s1"));
    EXPECT_TRUE(tools);
    std::vector<std::string> names;
    for (const auto& t : **tools) {
      names.push_back(t.name);
    }
    return names;
  }

  // Takes two waits: the first dispatches the call and yields an outcome that holds a pending
  // result, the second runs that result to its end.
  ToolCallOutcome call(std::string name, Json arguments) {
    mcp::CallToolParams params{.name = std::move(name), .arguments = std::move(arguments)};
    auto dispatched = runtime.block_on(
        manager->dispatch_tool_call(std::move(params), ToolInvocationContext{.session_id = "s1"}, {}, std::nullopt, false));
    EXPECT_TRUE(dispatched);
    return runtime.block_on(std::move(dispatched->result));
  }

  static StdioExtension everything_server(std::string name) {
    return StdioExtension{.name = std::move(name), .cmd = "node", .args = {everything, "stdio"}, .timeout = 60};
  }
};

TEST(ContainerCommand, NamesOnTheCommandLineValuesOnlyInDockersEnvironment) {
  // Empties the capture so that the count of one line below covers just the next call.
  LogCapture::get().take();
  auto cmd = stdio_command("npx", {"-y", "server"}, {{"API_KEY", "s3cret"}, {"AGENT_SESSION_ID", "s1"}},
                           Container{"c0ffee"});
  EXPECT_EQ(cmd.program, "docker");
  // "-e NAME" without a value makes docker copy the variable from its own environment, so the
  // value has to be in cmd.env. The names are expected in sorted order, although API_KEY was given
  // first.
  const std::vector<std::string> expected = {"exec", "-i", "-e", "AGENT_SESSION_ID", "-e", "API_KEY",
                                             "c0ffee", "npx", "-y", "server"};
  EXPECT_EQ(cmd.args, expected);
  EXPECT_EQ(cmd.env.at("API_KEY"), "s3cret");
  // Arguments can be read in a process listing, so the value may not appear in one, not even as
  // part of a longer string.
  for (const auto& a : cmd.args) {
    EXPECT_EQ(a.find("s3cret"), std::string::npos);
  }
  auto lines = LogCapture::get().take();
  ASSERT_EQ(lines.size(), 1U);
  // The log line carries the container and the command, but neither the arguments nor the
  // environment.
  EXPECT_EQ(lines[0],
            "INFO tovan::agents::extension_manager Starting stdio extension inside Docker container container=c0ffee cmd=npx");

  // With no variables there are no "-e" pairs, and the container follows "-i" directly.
  auto bare = stdio_command("uvx", {"tool"}, {}, Container{"box"});
  EXPECT_EQ(bare.args, (std::vector<std::string>{"exec", "-i", "box", "uvx", "tool"}));

  auto builtin = builtin_container_command(Container{"box"}, "memory");
  EXPECT_EQ(builtin.program, "docker");
  EXPECT_EQ(builtin.args, (std::vector<std::string>{"exec", "-i", "box", "tovan", "mcp", "memory"}));
  EXPECT_TRUE(builtin.env.empty());

  // Without a container a command no search path holds is run as written.
  auto direct = stdio_command("no-such-program-xyz", {"a"}, {{"K", "v"}}, std::nullopt);
  EXPECT_EQ(direct.program, "no-such-program-xyz");
  EXPECT_EQ(direct.args, (std::vector<std::string>{"a"}));
  // The directory of sh differs between systems, so the checks are limited to an absolute path
  // that ends in 'h', such as /bin/sh.
  EXPECT_EQ(stdio_command("sh", {}, {}, std::nullopt).program.back(), 'h');
  EXPECT_TRUE(stdio_command("sh", {}, {}, std::nullopt).program.starts_with("/"));
}

TEST(ExtensionTimeout, OwnThenEnvironmentThenThreeHundred) {
  ::unsetenv("TOVAN_DEFAULT_EXTENSION_TIMEOUT");
  // The variable is process-wide, so it is cleared before this check and again at the end to keep
  // other tests unaffected.
  EXPECT_EQ(default_extension_timeout(std::nullopt), 300U);
  // Zero counts as a given value and does not fall through to the default.
  EXPECT_EQ(default_extension_timeout(0), 0U);
  ::setenv("TOVAN_DEFAULT_EXTENSION_TIMEOUT", "60", 1);
  EXPECT_EQ(default_extension_timeout(std::nullopt), 60U);
  EXPECT_EQ(default_extension_timeout(10), 10U);
  // Text that is not a whole non-negative number is treated like an unset variable: "1.5" gives
  // 300, not 1.
  for (const char* bad : {"abc", "-5", "1.5"}) {
    ::setenv("TOVAN_DEFAULT_EXTENSION_TIMEOUT", bad, 1);
    EXPECT_EQ(default_extension_timeout(std::nullopt), 300U) << bad;
  }
  ::unsetenv("TOVAN_DEFAULT_EXTENSION_TIMEOUT");
}

TEST(SearchPathValue, ColonInAnEntryLeavesPathAlone) {
  ::setenv("TOVAN_SEARCH_PATHS", R"(["/opt/tools"])", 1);
  // Configured directories come first in the value. The colon after "/.local/bin" shows that it is
  // followed by further entries.
  auto value = search_path_value();
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->starts_with("/opt/tools:")) << *value;
  EXPECT_NE(value->find("/.local/bin:"), std::string::npos);
  ::setenv("TOVAN_SEARCH_PATHS", R"(["/opt/a:b"])", 1);
  // PATH has no way to escape a colon, so "/opt/a:b" would be read as "/opt/a" and "b". The whole
  // value is withheld instead.
  EXPECT_FALSE(search_path_value());
  ::unsetenv("TOVAN_SEARCH_PATHS");
}

TEST_F(ExtensionStart, NpmServerToolsAreCallableThroughTheManagerWithPrefixedNames) {
  // GTEST_FAIL returns from the test, so a machine without node reports a failure here, not a
  // skip.
  if (!have_node()) {
    GTEST_FAIL() << "node is not installed";
  }
  // Blanks are dropped from the key.
  auto started = add(everything_server("Every Thing"));
  ASSERT_TRUE(started) << started.error().display();
  auto names = tool_names();
  // "Every Thing" becomes the key "everything", and a tool's public name is that key, two
  // underscores and the server's own name for it.
  ASSERT_NE(std::find(names.begin(), names.end(), "everything__echo"), names.end());
  for (const auto& n : names) {
    EXPECT_TRUE(n.starts_with("everything__")) << n;
  }
  auto echoed = call("everything__echo", Json{{"message", "through the manager"}});
  ASSERT_TRUE(echoed);
  EXPECT_NE(text_of(*echoed).find("through the manager"), std::string::npos);

  // The same configuration again starts nothing.
  const auto version = manager->tools_cache_version();
  ASSERT_TRUE(add(everything_server("Every Thing")));
  // The version moves when the set of extensions changes, so an equal number shows that the
  // running server was left alone.
  EXPECT_EQ(manager->tools_cache_version(), version);
  // A changed field restarts it under the same key.
  // A name that normalises alike, with another field changed, restarts it under the key.
  auto changed = everything_server("EveryThing");
  // "EveryThing" also normalises to "everything", so the entry is the same one; the new
  // description is what makes the configurations differ.
  changed.description = "other";
  LogCapture::get().take();
  ASSERT_TRUE(add(changed));
  EXPECT_GT(manager->tools_cache_version(), version);
  auto lines = LogCapture::get().take();
  // Searches for the line instead of comparing the whole capture, because a restart may log other
  // lines too.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG tovan::agents::extension_manager extension config changed, restarting with updated "
                      "config name=everything"),
            lines.end());
  // The prefixed name must reach the new process as it reached the old one.
  EXPECT_TRUE(call("everything__echo", Json{{"message", "again"}}));

  // Shutdown takes every extension out and closes it.
  runtime.block_on(manager->shutdown_all());
  EXPECT_FALSE(runtime.block_on(manager->is_extension_enabled("everything")));
  EXPECT_TRUE(tool_names().empty());
}

TEST_F(ExtensionStart, FailingExtensionIsReportedAndTheOthersKeepServing) {
  if (!have_node()) {
    GTEST_FAIL() << "node is not installed";
  }
  // Started first, so that the failures below happen beside a running extension.
  ASSERT_TRUE(add(everything_server("good")));

  // The shell writes to stderr and exits before any handshake. The doubled backslash leaves \n for
  // the shell's printf to turn into a newline, which the error text keeps.
  auto died = add(StdioExtension{.name = "dies", .cmd = "sh", .args = {"-c", "printf 'boom\\n' >&2; exit 3"}});
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().kind(), ExtensionError::Kind::process_exit);
  EXPECT_EQ(died.error().display(), "process quit before initialization: stderr = boom\n");

  // Octal 377 is the byte 0xFF, which is never valid UTF-8, so the error shows U+FFFD (EF BF BD)
  // in its place, then the x. Exit status 0 is a failed start all the same, since the handshake
  // never took place.
  auto silent = add(StdioExtension{.name = "silent", .cmd = "sh", .args = {"-c", "printf '\\377x' >&2; exit 0"}});
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().display(), "process quit before initialization: stderr = \xEF\xBF\xBDx");

  auto missing = add(StdioExtension{.name = "missing", .cmd = "/no/such/program"});
  ASSERT_FALSE(missing);
  // The program could not be launched at all, so the kind is io and not process_exit.
  EXPECT_EQ(missing.error().kind(), ExtensionError::Kind::io);

  auto names = tool_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "good__echo"), names.end());
  // A failed start must leave no tools behind under its key.
  EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("dies__"); }));
  EXPECT_TRUE(call("good__echo", Json{{"message", "still here"}}));
}

TEST_F(ExtensionStart, ChildGetsSessionAndWorkingDirAndItsWholeGroupEndsWithIt) {
  auto dir = os::TempFolder::create();
  ASSERT_TRUE(dir);
  // The paths are compared as text with what pwd prints and with the log, so symbolic links in the
  // temporary path are resolved first.
  const auto root = std::filesystem::canonical(dir->path());
  // The server leaves a grandchild behind and records what it sees before it serves.
  const std::string script =
      "sleep 300 & echo $! > grandchild; pwd > cwd; printf %s \"$AGENT_SESSION_ID\" > session; "
      "exec node \"$0\" stdio";
  // The argument after the script becomes $0, which hands the server's path to the shell without
  // quoting it into the script. Through exec, node takes over the shell's process, so the sleep
  // started earlier is a child of the server itself. The files are written before exec and are
  // therefore complete once the start has succeeded.
  StdioExtension config{.name = "grouped", .cmd = "sh", .args = {"-c", script, everything}, .timeout = 60};
  // Takes precedence over the /tmp that add() passes.
  config.cwd = root.string();
  LogCapture::get().take();
  ASSERT_TRUE(add(config, "session-42"));
  auto lines = LogCapture::get().take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO tovan::agents::extension_manager Setting MCP process working directory: \"" +
                          root.string() + "\""),
            lines.end());
  auto read = [&](const char* name) {
    std::ifstream in(root / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read("session"), "session-42");
  // pwd ends its output with a newline, while the session was written with printf %s and has none.
  EXPECT_EQ(read("cwd"), root.string() + "\n");
  const pid_t grandchild = std::stoi(read("grandchild"));
  // Signal 0 delivers nothing and just tests that the process exists. Without this check a sleep
  // that had never run would pass as one that was ended.
  ASSERT_EQ(::kill(grandchild, 0), 0);

  ASSERT_TRUE(runtime.block_on(manager->remove_extension("grouped")));
  bool gone = false;
  // Waits up to 200 times 50 ms, about ten seconds, because the process ends and is reaped some
  // time after the signal. That is far below the 300 seconds of the sleep, so its natural end
  // cannot be mistaken for a kill.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) {
      std::this_thread::sleep_for(50ms);
    }
  }
  EXPECT_TRUE(gone) << "the extension's grandchild outlived it";
}

TEST_F(ExtensionStart, MissingWorkingDirIsWarnedAndTheServerStillStarts) {
  if (!have_node()) {
    GTEST_FAIL() << "node is not installed";
  }
  auto config = everything_server("nowhere");
  // The quotes in the name make the test cover escaping as well: in the log line each one appears
  // with a backslash before it.
  config.cwd = "/no/such \"dir\"";
  LogCapture::get().take();
  ASSERT_TRUE(add(config));
  auto lines = LogCapture::get().take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN tovan::agents::extension_manager Working directory doesn't exist or isn't a directory: "
                      "\"/no/such \\\"dir\\\"\""),
            lines.end());
}

// Serves one tool and answers a call with fixed text, whatever the name or arguments. Other
// requests, prompts/list among them, get -32601, the JSON-RPC code for an unknown method, which
// the prompt checks rely on.
class EchoServer final : public mcp_client::testing::ToolServer {
public:
  EchoServer() : ToolServer("echo") {}

protected:
  async::Task<std::expected<Json, mcp::ErrorObject>> on_request(mcp::Request request,
                                                                mcp::RequestContext) override {
    if (request.method == "tools/list") {
      co_return json::parse(R"({"tools":[{"name":"shout","inputSchema":{"type":"object"}}]})").value();
    }
    if (request.method == "tools/call") {
      co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "HEY"}}})}};
    }
    co_return std::unexpected(mcp::ErrorObject{.code = -32601, .message = "no"});
  }
};

TEST_F(ExtensionStart, BuiltinServersRunInProcessAndUnknownNamesAreRefused) {
  auto executor = runtime.executor();
  // The factory receives the server's ends of the byte streams and serves on the test's runtime.
  // It holds its own copy of the executor, because the registry keeps the factory beyond this
  // statement.
  builtin_extension::register_builtin_extension(
      "echo_server", [executor](std::unique_ptr<mcp::ByteReader> in, std::unique_ptr<mcp::ByteWriter> out) {
        auto transport = std::make_unique<mcp::StreamTransport>(std::move(in), std::move(out), "echo server");
        (void)mcp::serve(executor, std::move(transport), std::make_shared<EchoServer>());
      });
  // The lookup ignores case, so this finds "echo_server"; the underscore stays in the key.
  auto started = add(BuiltinExtension{.name = "Echo_Server", .timeout = 10});
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(tool_names(), (std::vector<std::string>{"echo_server__shout"}));
  auto shouted = call("echo_server__shout", Json::object());
  ASSERT_TRUE(shouted);
  EXPECT_EQ(text_of(*shouted), "HEY");

  // It serves no prompts: the listing leaves it out and logs the error's text form in a
  // list, the single listing says why.
  LogCapture::get().take();
  // The combined listing gives an empty result where one extension fails, so the cause can be seen
  // in the log alone.
  EXPECT_TRUE(runtime.block_on(manager->list_prompts("s1", {})).empty());
  auto lines = LogCapture::get().take();
  // The error sits inside a quoted list entry, hence the escaped quotes around "no". The raw
  // strings need the x delimiter because the text itself contains a parenthesis followed by a
  // quote.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      R"x(DEBUG tovan::agents::extension_manager errors from listing prompts errors=["-32603: )x"
                      R"x(Unable to list prompts for echo_server, Mcp(ErrorObject { code: -32601, message: \"no\", )x"
                      R"x(data: None })"])x"),
            lines.end())
      << (lines.empty() ? std::string("no log lines") : lines.back());
  auto prompts = runtime.block_on(manager->list_prompts_from_extension("Echo_Server", "s1", {}));
  ASSERT_FALSE(prompts);
  // The server's -32601 is wrapped as -32603, internal error, with the original code kept in the
  // text. The message repeats the name as the caller wrote it, while the combined listing used the
  // key.
  EXPECT_EQ(prompts.error().code, -32603);
  EXPECT_EQ(prompts.error().message,
            R"(Unable to list prompts for Echo_Server, Mcp(ErrorObject { code: -32601, message: "no", data: None }))");
  auto invalid = runtime.block_on(manager->list_prompts_from_extension("nope", "s1", {}));
  ASSERT_FALSE(invalid);
  // An extension that is not running is the caller's mistake, so the code is -32602, invalid
  // params.
  EXPECT_EQ(invalid.error().code, -32602);
  EXPECT_EQ(invalid.error().message, "Extension nope is not valid");

  auto unknown = add(PlatformExtension{.name = "Nope X"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "invalid config: Unknown extension: Nope X");
  // The name is checked for a container as well, so an unknown builtin is refused with the same
  // error instead of being handed to docker.
  auto in_container = runtime.block_on(manager->add_extension(BuiltinExtension{.name = "Nope X"}, std::nullopt,
                                                              Container{"box"}, std::nullopt));
  ASSERT_FALSE(in_container);
  EXPECT_EQ(in_container.error().display(), "invalid config: Unknown extension: Nope X");
}

class RefusingServer final : public mcp_client::testing::ToolServer {
public:
  RefusingServer() : ToolServer("refuser") {}

protected:
  // Refuses whatever request reaches it, yet the test expects the start to succeed, so its errors
  // first appear in the listings.
  async::Task<std::expected<Json, mcp::ErrorObject>> on_request(mcp::Request, mcp::RequestContext) override {
    co_return std::unexpected(mcp::ErrorObject{.code = -32601, .message = "no"});
  }
};

class ShelfServer final : public mcp_client::testing::ToolServer {
public:
  ShelfServer() : ToolServer("shelf") {}

protected:
  async::Task<std::expected<Json, mcp::ErrorObject>> on_request(mcp::Request request, mcp::RequestContext) override {
    if (request.method == "resources/list") {
      co_return json::parse(R"({"resources":[{"uri":"ui://clock","name":"clock"},{"uri":"file:///b","name":"b"},)"
                            R"({"uri":"ui:/x","name":"x"}]})")
          .value();
    }
    co_return std::unexpected(mcp::ErrorObject{.code = -32601, .message = "no"});
  }
};

// A tool listing names the client's error with its kind and fields; a resource listing
// gives its display text.
TEST_F(ExtensionStart, SingleListingsNameTheClientsError) {
  auto executor = runtime.executor();
  builtin_extension::register_builtin_extension(
      "refuser", [executor](std::unique_ptr<mcp::ByteReader> in, std::unique_ptr<mcp::ByteWriter> out) {
        auto transport = std::make_unique<mcp::StreamTransport>(std::move(in), std::move(out), "refusing server");
        (void)mcp::serve(executor, std::move(transport), std::make_shared<RefusingServer>());
      });
  auto started = add(BuiltinExtension{.name = "Refuser", .timeout = 10});
  ASSERT_TRUE(started) << started.error().display();
  auto tools = runtime.block_on(manager->extension_tools("Refuser", "s1", {}));
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error().code, -32603);
  // The tool listing prints the error as a structure with its field names; the resource listing
  // below prints the same error as JSON.
  EXPECT_EQ(tools.error().message,
            R"(Unable to list tools for Refuser, Mcp(ErrorObject { code: -32601, message: "no", data: None }))");
  auto resources = runtime.block_on(manager->extension_resources("Refuser", "s1", {}));
  ASSERT_FALSE(resources);
  EXPECT_EQ(resources.error().code, -32603);
  EXPECT_EQ(resources.error().message,
            R"(Unable to list resources for Refuser, Mcp error: {"code":-32601,"message":"no"})");

  // Looking for apps passes it over with a warning that names the client's error, and
  // keeps only the "ui://" resources of the others.
  builtin_extension::register_builtin_extension(
      "shelf", [executor](std::unique_ptr<mcp::ByteReader> in, std::unique_ptr<mcp::ByteWriter> out) {
        auto transport = std::make_unique<mcp::StreamTransport>(std::move(in), std::move(out), "shelf server");
        (void)mcp::serve(executor, std::move(transport), std::make_shared<ShelfServer>());
      });
  // The refusing extension is still registered, so the search for apps meets one that fails and
  // one that answers.
  ASSERT_TRUE(add(BuiltinExtension{.name = "shelf", .timeout = 10}));
  LogCapture::get().take();
  auto apps = runtime.block_on(manager->get_ui_resources("s1"));
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].first, "shelf");
  EXPECT_EQ(apps[0].second.uri, "ui://clock");
  // Compares the full list, so a second warning, for instance about shelf, would fail the test.
  // The warning uses the key "refuser", not the configured "Refuser".
  EXPECT_EQ(LogCapture::get().take_warnings(),
            std::vector<std::string>{R"(WARN tovan::agents::extension_manager Failed to list resources for refuser: )"
                                     R"(Mcp error: {"code":-32601,"message":"no"})"});
}

// A factory that answers no client fails the start under the configured name and
// registers nothing.
TEST_F(ExtensionStart, PlatformFactoryWithoutClientFailsNamingIt) {
  // Filled by the factory while the start runs; staying empty would mean that the factory was
  // never called.
  std::optional<PlatformExtensionContext> seen;
  set_platform_registry([&seen](std::string_view name) -> std::optional<PlatformEntryFlags> {
    // The registry is asked for the normalised name, although the configuration says "Quiet".
    if (name != "quiet") {
      return std::nullopt;
    }
    return PlatformEntryFlags{.unprefixed_tools = false, .factory = [&seen](PlatformExtensionContext ctx) {
                                seen = ctx;
                                return std::optional<McpClientHandle>();
                              }};
  });
  const auto version = manager->tools_cache_version();
  // A builtin configuration whose name is a platform extension starts that extension.
  auto started = runtime.block_on(manager->add_extension(BuiltinExtension{.name = "Quiet", .timeout = 5},
                                                         std::nullopt, Container{"box"}, "s9"));
  // The registry is global and its lambda refers to the local variable above. It is emptied before
  // the first ASSERT, which could return early and leave that reference dangling.
  set_platform_registry({});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "invalid config: Extension 'Quiet' is not available in this build");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->session_id, "s9");
  // The context holds the manager weakly, so it has to be locked before it can be compared.
  EXPECT_EQ(seen->extension_manager.lock(), manager);
  EXPECT_EQ(manager->tools_cache_version(), version);
  EXPECT_FALSE(runtime.block_on(manager->is_extension_enabled("quiet")));
}

// Only the entries with an installed client reach the configuration store, with their
// texts and flags; an enabled entry without one fails to start under its own name.
TEST_F(ExtensionStart, PlatformEntriesWithoutAClientAreKnownButFailToStart) {
  // Both factories answer no client, yet their entries are published: having a factory installed
  // is what counts, not what it returns.
  ASSERT_TRUE(install_platform_client_factory("tom", [](PlatformExtensionContext) {
    return std::optional<McpClientHandle>();
  }));
  ASSERT_TRUE(install_platform_client_factory("scheduler", [](PlatformExtensionContext) {
    return std::optional<McpClientHandle>();
  }));
  publish_platform_extensions();
  // Both lists are taken before the factories are removed, so that the global state is restored
  // ahead of any ASSERT that could leave the test.
  auto published = config::platform_extensions();
  auto without = config::platform_extensions_without_client();
  // An empty factory uninstalls the entry. Publishing again then clears the store, which the check
  // for an empty list confirms.
  install_platform_client_factory("tom", {});
  install_platform_client_factory("scheduler", {});
  publish_platform_extensions();

  ASSERT_EQ(published.size(), 2u);
  // The order of publication is not assumed; with two entries, the one that is not "tom" must be
  // the scheduler.
  const auto& tom = published[0].key == "tom" ? published[0] : published[1];
  const auto& scheduler = published[0].key == "tom" ? published[1] : published[0];
  EXPECT_EQ(tom.display_name, "Top Of Mind");
  EXPECT_TRUE(tom.default_enabled);
  EXPECT_FALSE(tom.hidden);
  EXPECT_EQ(scheduler.description, "Create and manage scheduled recipe execution");
  EXPECT_TRUE(scheduler.hidden);
  // With the two published entries this accounts for 13 in total.
  EXPECT_EQ(without.size(), 11u);
  EXPECT_NE(std::find(without.begin(), without.end(), "extensionmanager"), without.end());
  EXPECT_EQ(std::find(without.begin(), without.end(), "tom"), without.end());
  EXPECT_TRUE(config::platform_extensions().empty());

  // The definitions are available without an installed client; both factories are gone by now.
  auto defs = platform_extension_defs();
  auto manager_def = std::find_if(defs.begin(), defs.end(), [](const auto& d) { return d.key == "extensionmanager"; });
  ASSERT_NE(manager_def, defs.end());
  EXPECT_EQ(manager_def->name, "Extension Manager");

  // Known by name but without a client, so the error says that it is not available, not that it is
  // unknown.
  auto started = add(PlatformExtension{.name = "Chat Recall"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "invalid config: Extension 'Chat Recall' is not available in this build");
}

}  // namespace
}  // namespace tovan::extension_manager
