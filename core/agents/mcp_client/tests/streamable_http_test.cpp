// The MCP client over the streamable HTTP transport against the reference server on
// loopback.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/mcp_client/mcp_client.hpp>
#include <tovan/mcp_streamable_http/streamable_http_transport.hpp>
#include <tovan/os/child_process.hpp>

namespace tovan::mcp {
namespace {

using namespace std::chrono_literals;

// The macro has to expand to a string literal, because it is joined with the path at compile time.
const std::string everything =
    TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Lets the kernel choose: the zeroed address asks for port 0, and getsockname then reads back the
// number that bind picked. The socket is closed before returning so that the server process can
// bind the same port.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Waits until the child's standard error holds `marker`.
bool wait_for(int fd, std::string_view marker, std::chrono::milliseconds limit) {
  // Output is collected across reads because the marker may arrive split between two of them.
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls in slices of 100 ms, so the deadline is checked again even while the child stays
    // silent.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[512];
      const auto n = ::read(fd, buf, sizeof(buf));
      // End of file or a read error means no marker can follow, so the wait fails early instead of
      // using up the limit.
      if (n <= 0) {
        return false;
      }
      seen.append(buf, static_cast<std::size_t>(n));
      if (seen.find(marker) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

std::string text_of(const CallToolResult& r) {
  std::string out;
  for (const auto& c : r.content) {
    // Items of another type are skipped, and a missing field counts as an empty string rather than
    // throwing.
    if (c.value("type", "") == "text") {
      out += c.value("text", "");
    }
  }
  return out;
}

// Holds the runtime that drives the client's coroutines. It is declared before the HTTP client, so
// it is destroyed after it.
class StreamableHttp : public ::testing::Test {
protected:
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  http::HttpClientPtr client = http::HttpClient::create({}).value();

  std::unique_ptr<StreamableHttpTransport> transport(std::string uri) {
    return std::make_unique<StreamableHttpTransport>(runtime.executor(), StreamableHttpOptions{std::move(uri), client, {}});
  }

  mcp_client::ServiceResult<std::shared_ptr<mcp_client::McpClient>> connect(std::string uri) {
    mcp_client::ConnectParams p;
    p.transport = transport(std::move(uri));
    p.timeout = 30s;
    p.handshake_timeout = 30s;
    // The test thread waits here until the connection attempt has succeeded or failed.
    return runtime.block_on(mcp_client::McpClient::connect(runtime.executor(), std::move(p)));
  }
};

TEST_F(StreamableHttp, ReferenceServerOverLoopback) {
  if (std::system("node --version > /dev/null 2>&1") != 0 || !std::filesystem::exists(everything)) {
    // Missing prerequisites fail the test rather than skip it, so an incomplete setup is noticed.
    GTEST_FAIL() << "node or the reference server is missing";
  }
  const int port = free_port();
  os::SpawnOptions options;
  options.argv = {"node", everything, "streamableHttp"};
  options.set = {{"PORT", std::to_string(port)}};
  options.stderr_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Null;
  auto server = os::ChildProcess::spawn(options);
  ASSERT_TRUE(server) << server.error().display();
  auto err = server->take_stderr();
  // Connecting earlier could be refused, so the test waits for the server's own word that it is
  // listening.
  ASSERT_TRUE(wait_for(err.get(), "listening", 90s)) << "the server did not start";

  auto c = connect(fmt::format("http://127.0.0.1:{}/mcp", port));
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE((*c)->get_info());
  EXPECT_EQ((*c)->get_info()->server_info.name.empty(), false);

  auto tools = runtime.block_on((*c)->list_tools("s1", std::nullopt, {}));
  ASSERT_TRUE(tools) << tools.error().display();
  EXPECT_TRUE(std::any_of(tools->tools.begin(), tools->tools.end(), [](const Tool& t) { return t.name == "echo"; }));
  mcp_client::ToolCallContext ctx{.session_id = "s1"};
  auto echoed = runtime.block_on((*c)->call_tool(ctx, "echo", Value{{"message", "over http"}}, {}));
  ASSERT_TRUE(echoed) << echoed.error().display();
  // The text sent has to come back, which shows that the arguments and the result both crossed the
  // transport.
  EXPECT_NE(text_of(*echoed).find("over http"), std::string::npos);

  auto resources = runtime.block_on((*c)->list_resources("s1", std::nullopt, {}));
  ASSERT_TRUE(resources) << resources.error().display();
  ASSERT_FALSE(resources->resources.empty());
  // Reads the first resource just listed, so the test depends on no fixed URI.
  auto read = runtime.block_on((*c)->read_resource(resources->resources.front().uri, "s1", {}));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->contents.empty());
  EXPECT_TRUE(runtime.block_on((*c)->close()));
}

}  // namespace
}  // namespace tovan::mcp
