// Round trip of 10,000 sequential tool calls: to an in-process server over the duplex
// pipes, to a stdio server (the npm reference server), and beside them a bare line echo
// through a child's pipes, which is the floor any stdio transport stands on.
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <tovan/async/runtime.hpp>
#include <tovan/json/json.hpp>
#include <tovan/mcp_client/mcp_client.hpp>
#include <tovan/mcp/child_process_transport.hpp>
#include <tovan/mcp/duplex_pipe.hpp>
#include <tovan/mcp/server.hpp>
#include <tovan/os/async_child_process.hpp>
#include <tovan/subprocess/mcp_child_process.hpp>

#include "tool_server.hpp"

namespace {

using namespace tovan;
// Compares batches of sequential round trips over three routes: an MCP client to a server in this
// process, the same client to a child process, and bare lines through cat. The two client
// benchmarks build a transport, pass it to connect, and let measure time run_calls and close the
// client; the pipe benchmark times echo_lines. Each has its own runtime with two worker threads
// and blocks on it once per iteration. An iteration is a whole batch, and report fails the run if
// any round trip in it failed.
constexpr int calls = 10000;
const std::string everything =
    TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

class EchoServer final : public mcp_client::testing::ToolServer {
public:
  EchoServer() : ToolServer("echo") {}

protected:
  async::Task<std::expected<Json, mcp::ErrorObject>> on_request(mcp::Request request,
                                                                mcp::RequestContext) override {
    // Missing params or missing arguments become an empty object, so the reply then holds an empty
    // text. The method and tool name are not looked at: whatever request arrives here is answered
    // with its message.
    Json args = request.params ? request.params->value("arguments", Json::object()) : Json::object();
    Json text = args.value("message", Json(""));
    // Json::array keeps the one-element list an array, while the inner braces of key and value
    // pairs become an object.
    co_return Json{{"content", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
  }
};

// The client is taken by value so that the coroutine frame holds a share of it across each
// suspension.
async::Task<int> run_calls(std::shared_ptr<mcp_client::McpClient> client) {
  int ok = 0;
  mcp_client::ToolCallContext ctx{.session_id = "bench"};
  const Json args = Json::object({{"message", "ping"}});
  for (int i = 0; i < calls; ++i) {
    // Name and arguments are made anew in each pass because the call moves them away.
    std::string name = "echo";
    std::optional<Json> arguments = args;
    // Awaited before the next pass, so one call is in flight at a time and the result reflects
    // latency, not parallel throughput.
    auto r = co_await client->call_tool(ctx, std::move(name), std::move(arguments), async::CancellationToken());
    ok += r ? 1 : 0;
  }
  co_return ok;
}

std::shared_ptr<mcp_client::McpClient> connect(async::Runtime& runtime, std::unique_ptr<mcp::Transport> transport) {
  mcp_client::ConnectParams p;
  p.transport = std::move(transport);
  p.timeout = std::chrono::seconds(60);
  p.handshake_timeout = std::chrono::seconds(60);
  // Blocking here finishes the handshake before the timed loop starts. A failure becomes a null
  // pointer, which measure turns into a skipped run.
  auto c = runtime.block_on(mcp_client::McpClient::connect(runtime.executor(), std::move(p)));
  return c ? *c : nullptr;
}

void report(benchmark::State& state, int ok) {
  if (ok != calls) {
    state.SkipWithError("a tool call failed");
  }
  state.SetItemsProcessed(state.iterations() * calls);
}

// Times the calls over `client`, then closes it; a client that did not connect fails the run.
void measure(benchmark::State& state, async::Runtime& runtime, std::shared_ptr<mcp_client::McpClient> client) {
  if (!client) {
    state.SkipWithError("connect failed");
    return;
  }
  // Starts at the full count and keeps the worst batch: results of 10000, 9998 and 10000 leave
  // 9998, and report then fails the run.
  int ok = calls;
  for (auto _ : state) {
    ok = std::min(ok, runtime.block_on(run_calls(client)));
  }
  report(state, ok);
  (void)runtime.block_on(client->close());
}

void BM_InProcessToolCalls(benchmark::State& state) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  auto [client_side, server_side] = mcp::make_in_process_transports();
  // The handle stays in scope until measure has returned, and runtime, declared first, is
  // destroyed after it.
  auto server = mcp::serve(runtime.executor(), std::move(server_side), std::make_shared<EchoServer>());
  measure(state, runtime, connect(runtime, std::move(client_side)));
}

void BM_StdioToolCalls(benchmark::State& state) {
  if (!std::filesystem::exists(everything) || std::system("node --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("node or the reference server is missing");
    return;
  }
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  os::SpawnOptions options;
  options.argv = {"node", everything, "stdio"};
  auto child = mcp::ChildProcessTransport::spawn(runtime.executor(), options, "bench server");
  if (!child) {
    state.SkipWithError("spawn failed");
    return;
  }
  measure(state, runtime, connect(runtime, std::make_unique<subprocess::McpChildProcess>(std::move(*child))));
}

// The child is held by reference, which works because the caller blocks until this task ends; the
// line is the coroutine's own copy.
async::Task<int> echo_lines(os::AsyncChildProcess& child, std::string line) {
  int ok = 0;
  for (int i = 0; i < calls; ++i) {
    auto w = co_await child.stdin_pipe().write_all(line);
    auto r = co_await child.stdout_pipe().read_line();
    // The write and the read must succeed and the read must deliver a line; its text is not
    // compared.
    const bool echoed = w && r && *r;
    ok += echoed ? 1 : 0;
  }
  co_return ok;
}

void BM_BarePipeEcho(benchmark::State& state) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  os::SpawnOptions options;
  options.argv = {"cat"};
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::AsyncChildProcess::spawn(runtime.executor(), options);
  if (!child) {
    state.SkipWithError("spawn failed");
    return;
  }
  // A line of the size of a tools/call request.
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"message":"ping"},"_meta":{"agent-session-id":"bench"}}})"
      "\n";
  int ok = calls;
  for (auto _ : state) {
    ok = std::min(ok, runtime.block_on(echo_lines(*child, line)));
  }
  report(state, ok);
}

// Real time is used because the work happens largely on runtime threads and in child processes,
// which the benchmark thread's CPU time would miss. Three iterations mean 30,000 round trips.
BENCHMARK(BM_InProcessToolCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StdioToolCalls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BarePipeEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
