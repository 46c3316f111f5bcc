// The client against the MCP reference servers from tests/peers (pinned in its lockfile),
// run as child processes over their standard streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <boost/asio/this_coro.hpp>

#include <tovan/async/first_of.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/mcp_client/mcp_client.hpp>
#include <tovan/mcp/child_process_transport.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/subprocess/mcp_child_process.hpp>

#include "test_support.hpp"
#include "tool_text.hpp"

namespace tovan::mcp_client {
namespace {

using namespace std::chrono_literals;

// The three paths are built in order, since the two server scripts below append to this one.
// Objects at namespace scope in one file are initialised top to bottom, so this string has to stay
// first.
const std::string peers = TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol";
const std::string everything = peers + "/server-everything/dist/index.js";
const std::string filesystem_server = peers + "/server-filesystem/dist/index.js";

// Runs through the shell with its output discarded. Only exit status 0 counts, so a shell that
// can't find node gives false.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

using mcp_client::testing::text_of;

// Each test gets a fresh runtime, provider, user and client list, so recorded calls start empty
// and counts such as "exactly one" hold. A test connects through connect_argv or
// everything_client, then drives the client from the test thread with block_on.
class ReferenceServers : public ::testing::Test {
protected:
  // Declared first so that it is destroyed last: the clients and their transports run on its
  // executor.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  std::shared_ptr<testing::ScriptedProvider> provider =
      std::make_shared<testing::ScriptedProvider>(testing::text_answer("Hello from the scripted model"));
  std::shared_ptr<testing::ScriptedUser> user = std::make_shared<testing::ScriptedUser>();
  // Holds the clients that connected, for TearDown to close. A failed connect adds nothing.
  std::vector<std::shared_ptr<McpClient>> clients;

  // A missing prerequisite fails the test instead of skipping it. Both checks are fatal, so the
  // test body doesn't run after either of them.
  void SetUp() override {
    if (!have_node()) {
      GTEST_FAIL() << "node is not installed";
    }
    ASSERT_TRUE(std::filesystem::exists(everything)) << "run npm ci in tests/peers";
  }
  void TearDown() override {
    // Closed here because the runtime is still running at this point. The result is dropped, so a
    // close that fails doesn't fail the test.
    for (auto& c : clients) {
      (void)runtime.block_on(c->close());
    }
  }

  // Starts argv as a child, makes its standard streams the client's transport and blocks until the
  // handshake ends. The handshake has its own 60 s limit, so a test can pass a very short request
  // timeout, such as 300 ms, and still give node time to start.
  ServiceResult<std::shared_ptr<McpClient>> connect_argv(std::vector<std::string> argv,
                                                         std::chrono::nanoseconds timeout = 30s,
                                                         std::filesystem::path working_dir = "/tmp") {
    os::SpawnOptions options;
    options.argv = std::move(argv);
    auto child = mcp::ChildProcessTransport::spawn(runtime.executor(), options, "reference server");
    EXPECT_TRUE(child) << child.error().display();
    ConnectParams p;
    p.working_dir = std::move(working_dir);
    p.timeout = timeout;
    p.transport = std::make_unique<subprocess::McpChildProcess>(std::move(*child));
    // The scripted provider and user have to be in place before connect, which takes the
    // parameters by move. The fixture keeps its own shared pointers, so tests can change the
    // answers and read the recorded calls later.
    p.provider->set(provider);
    auto models = std::make_shared<testing::FixedModels>();
    p.models = models;
    p.action_required = user;
    p.handshake_timeout = 60s;
    auto c = runtime.block_on(McpClient::connect(runtime.executor(), std::move(p)));
    // An error is returned without failing the test here, because some tests expect the connect to
    // fail.
    if (c) {
      clients.push_back(*c);
    }
    return c;
  }

  // Returns null after a recorded failure. A fatal assertion can't be used in a function that
  // returns a value, so each caller has to assert on the pointer before using it.
  std::shared_ptr<McpClient> everything_client(std::chrono::nanoseconds timeout = 30s) {
    auto c = connect_argv({"node", everything, "stdio"}, timeout);
    EXPECT_TRUE(c) << c.error().display();
    return c ? *c : nullptr;
  }

  // The tools that depend on the client's capabilities appear after the handshake.
  bool wait_for_tool(McpClient& c, const std::string& name) {
    // Up to 200 tries with 50 ms between them, so about 10 s of sleeping plus the time the
    // listings take. A listing that fails counts as "not there yet" and is tried again.
    for (int i = 0; i < 200; ++i) {
      auto page = runtime.block_on(c.list_tools("s", std::nullopt, {}));
      if (page) {
        for (const auto& t : page->tools) {
          if (t.name == name) {
            return true;
          }
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Uses the fixed session "s", which tests look for again in what the provider and the user
  // recorded. Without call_id the context carries no tool call id.
  ServiceResult<mcp::CallToolResult> call(McpClient& c, std::string name, Json args,
                                          std::optional<std::string> call_id = std::nullopt) {
    ToolCallContext ctx{"s", std::filesystem::path("/tmp"), std::move(call_id)};
    return runtime.block_on(c.call_tool(ctx, std::move(name), std::move(args), {}));
  }
};

TEST_F(ReferenceServers, HandshakeToolsResourcesAndPromptsOverStdio) {
  auto c = everything_client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->get_info());
  EXPECT_EQ(c->get_info()->server_info.name, "mcp-servers/everything");
  EXPECT_EQ(c->get_info()->protocol_version, "2025-11-25");
  EXPECT_TRUE(c->get_instructions().has_value());

  auto tools = runtime.block_on(c->list_tools("s", std::nullopt, {}));
  ASSERT_TRUE(tools) << tools.error().display();
  EXPECT_TRUE(std::any_of(tools->tools.begin(), tools->tools.end(), [](const auto& t) { return t.name == "echo"; }));

  auto echoed = call(*c, "echo", Json{{"message", "round trip"}});
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_NE(text_of(*echoed).find("round trip"), std::string::npos);
  // The sum 2 + 40 is looked up as "42" inside the text, so the server's wording around it doesn't
  // matter.
  auto sum = call(*c, "get-sum", Json{{"a", 2}, {"b", 40}});
  ASSERT_TRUE(sum);
  EXPECT_NE(text_of(*sum).find("42"), std::string::npos);
  // "a" is not a number and "b" is absent. The call itself must still succeed, with the refusal
  // carried by is_error in the result.
  auto invalid = call(*c, "get-sum", Json{{"a", "two"}});
  ASSERT_TRUE(invalid) << "argument errors come back as tool results";
  EXPECT_EQ(invalid->is_error, true);

  // Every page of resources, then one of them read.
  std::vector<mcp::Resource> resources;
  // Empty for the first page; afterwards it carries the next_cursor of the page just read, and the
  // loop ends when a page has none.
  std::optional<std::string> cursor;
  // Stops a server that keeps returning cursors: the count reaches 100 after the 100th page, which
  // ends the loop.
  int pages = 0;
  do {
    auto page = runtime.block_on(c->list_resources("s", cursor, {}));
    ASSERT_TRUE(page) << page.error().display();
    resources.insert(resources.end(), page->resources.begin(), page->resources.end());
    cursor = page->next_cursor;
  } while (cursor && ++pages < 100);
  ASSERT_FALSE(resources.empty());
  auto read = runtime.block_on(c->read_resource(resources.front().uri, "s", {}));
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_FALSE(read->contents.empty());
  EXPECT_EQ(read->contents[0].uri, resources.front().uri);
  auto dynamic = runtime.block_on(c->read_resource("demo://resource/dynamic/text/3", "s", {}));
  ASSERT_TRUE(dynamic) << dynamic.error().display();
  EXPECT_TRUE(dynamic->contents.at(0).text.has_value());
  auto templates = runtime.block_on(c->list_resource_templates("s", std::nullopt, {}));
  ASSERT_TRUE(templates);
  EXPECT_FALSE(templates->resource_templates.empty());

  auto prompts = runtime.block_on(c->list_prompts("s", std::nullopt, {}));
  ASSERT_TRUE(prompts);
  EXPECT_TRUE(
      std::any_of(prompts->prompts.begin(), prompts->prompts.end(), [](const auto& p) { return p.name == "args-prompt"; }));
  auto prompt = runtime.block_on(c->get_prompt("s", "args-prompt", Json{{"city", "Lisbon"}}, {}));
  ASSERT_TRUE(prompt) << prompt.error().display();
  ASSERT_FALSE(prompt->messages.empty());
  EXPECT_NE(prompt->messages[0].content.dump().find("Lisbon"), std::string::npos);
  // Unlike the bad tool arguments above, an unknown prompt makes the request itself fail, with the
  // error kind that marks an MCP error.
  auto missing = runtime.block_on(c->get_prompt("s", "no-such-prompt", Json::object(), {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ServiceError::Kind::mcp);

  auto completion = runtime.block_on(c->complete(
      "s", mcp::CompleteParams{Json{{"type", "ref/prompt"}, {"name", "completable-prompt"}}, "department", "E"}, {}));
  ASSERT_TRUE(completion) << completion.error().display();
  EXPECT_FALSE(completion->values.empty());
}

// The request travels in a circle: the tool call makes the server ask the client for a completion,
// the client hands that to ScriptedProvider, and the scripted text returns inside the tool result.
TEST_F(ReferenceServers, SamplingGoesThroughTheAgentsProvider) {
  auto c = everything_client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(wait_for_tool(*c, "trigger-sampling-request"));
  auto result = call(*c, "trigger-sampling-request", Json{{"prompt", "Say hello"}, {"maxTokens", 20}});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_NE(result->to_value().dump().find("Hello from the scripted model"), std::string::npos);
  // complete() appends to calls under this mutex and may run on a runtime thread.
  std::lock_guard lock(provider->mutex);
  ASSERT_EQ(provider->calls.size(), 1u);
  ASSERT_EQ(provider->calls[0].messages.size(), 1u);
  EXPECT_NE(provider->calls[0].messages[0].content.at(0).text.find("Say hello"), std::string::npos);
  EXPECT_EQ(provider->calls[0].session_id, "s");
}

TEST_F(ReferenceServers, ElicitationIsAnsweredForTheRunningToolCall) {
  auto c = everything_client();
  ASSERT_TRUE(c);
  ASSERT_TRUE(wait_for_tool(*c, "trigger-elicitation-request"));
  // Replaces the default "accept" before the call starts, because request_and_wait reads the
  // answer without taking the mutex.
  user->answer = ElicitationAnswer{"decline", std::nullopt};
  auto result = call(*c, "trigger-elicitation-request", Json::object(), std::string("call-77"));
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_NE(result->to_value().dump().find("decline"), std::string::npos);
  std::lock_guard lock(user->mutex);
  ASSERT_EQ(user->asked.size(), 1u);
  // The id given to the tool call must come back with the question, which shows that the
  // elicitation was tied to the call that was running.
  EXPECT_EQ(user->asked[0].tool_call_request_id, "call-77");
  EXPECT_EQ(user->asked[0].session_id, "s");
}

TEST_F(ReferenceServers, ProgressAndLogNotificationsReachSubscribers) {
  auto c = everything_client();
  ASSERT_TRUE(c);
  // Subscribed before the call, so that progress sent while the tool runs can reach rx.
  auto rx = runtime.block_on(c->subscribe_notifications());
  auto result = call(*c, "trigger-long-running-operation", Json{{"duration", 1}, {"steps", 3}});
  ASSERT_TRUE(result) << result.error().display();
  int progress = 0;
  // try_receive doesn't wait, so this drains what has arrived by now and stops at the first empty
  // result. The bound below is 2, one less than the 3 steps asked for.
  while (auto n = rx.try_receive()) {
    if (n->method == "notifications/progress") {
      ++progress;
    }
  }
  EXPECT_GE(progress, 2);

  ASSERT_TRUE(runtime.block_on(c->set_logging_level("s", "debug", {})));
  ASSERT_TRUE(call(*c, "toggle-simulated-logging", Json::object()));
  // The receiver is passed as a parameter because a coroutine keeps its parameters in its own
  // frame, while captures stay in the lambda object.
  auto got_log = runtime.block_on([](async::Receiver<mcp::Notification> rx) -> async::Task<bool> {
    auto winner = co_await async::first_of(
        [](async::Receiver<mcp::Notification> rx) -> async::Task<bool> {
          while (true) {
            auto n = co_await rx.receive();
            if (!n) {
              co_return false;
            }
            if (n->method == "notifications/message") {
              co_return true;
            }
          }
        }(rx),
        async::sleep_for(60s));
    // Index 0 means the reader finished before the 60 s timer, and its value is false if the
    // channel ended without a log message. The index is checked first because std::get<0> is valid
    // only for that alternative.
    co_return winner.index() == 0 && std::get<0>(winner);
  }(rx));
  EXPECT_TRUE(got_log);
}

TEST_F(ReferenceServers, RequestTimeOutLeavesTheConnectionUsable) {
  auto c = everything_client(300ms);
  ASSERT_TRUE(c);
  // The operation is asked to last 5 s against a request limit of 300 ms, which the error text
  // gives as the ISO 8601 duration PT0.3S.
  auto slow = call(*c, "trigger-long-running-operation", Json{{"duration", 5}, {"steps", 5}}, std::string("t1"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().display(), "request timeout after PT0.3S");
  // The timed-out call must also be gone from the table of active calls; "t1" was the session's
  // only one.
  EXPECT_FALSE(c->handler()->active_tool_calls()->has_session("s"));
  auto echoed = call(*c, "echo", Json{{"message", "still here"}});
  ASSERT_TRUE(echoed) << echoed.error().display();
}

TEST_F(ReferenceServers, ChildThatDiesBeforeInitialisingFailsTheConnect) {
  auto died = connect_argv({"sh", "-c", "echo 'starting up' >&2; exit 3"});
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error().display(), "Transport closed");
  // Here the child writes a line that isn't a message before it exits. The error is still the
  // closed transport, not a complaint about the line.
  auto bad_node = connect_argv({"node", "-e", "process.stdout.write('not a message\\n'); process.exit(1)"});
  ASSERT_FALSE(bad_node);
  EXPECT_EQ(bad_node.error().display(), "Transport closed");
}

TEST_F(ReferenceServers, JunkLinesOnStandardOutputAreSkipped) {
  // Three kinds of junk come first: plain text, JSON that isn't a protocol message, and an empty
  // line. The argument after the script becomes $0, which passes the server path without quoting
  // it into the script. With exec, node replaces the shell and takes over its streams.
  auto c = connect_argv({"sh", "-c", "echo 'Server starting...'; echo '{\"hello\":\"world\"}'; echo; exec node \"$0\" stdio",
                         everything});
  ASSERT_TRUE(c) << c.error().display();
  auto echoed = call(**c, "echo", Json{{"message", "after junk"}});
  ASSERT_TRUE(echoed);
  EXPECT_NE(text_of(*echoed).find("after junk"), std::string::npos);
}

TEST_F(ReferenceServers, FilesystemServerReadsInsideItsAllowedFolder) {
  auto dir = os::TempFolder::create();
  ASSERT_TRUE(dir) << dir.error().display();
  // Resolves symbolic links, so the folder given to the server and the paths requested later have
  // the same form.
  const auto root = std::filesystem::canonical(dir->path());
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the server reads it.
    std::ofstream(root / "note.txt") << "written by the test";
  }
  auto c = connect_argv({"node", filesystem_server, root.string()}, 30s, root);
  ASSERT_TRUE(c) << c.error().display();
  auto read = call(**c, "read_text_file", Json{{"path", (root / "note.txt").string()}});
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_NE(text_of(*read).find("written by the test"), std::string::npos);
  // A path outside the allowed folder is refused in the tool result, so the call succeeds and
  // is_error is set.
  auto outside = call(**c, "read_text_file", Json{{"path", "/etc/hostname"}});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->is_error, true);
}

}  // namespace
}  // namespace tovan::mcp_client
