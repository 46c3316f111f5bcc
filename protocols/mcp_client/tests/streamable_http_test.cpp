// The MCP client over the streamable HTTP transport against the reference server on
// loopback.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tovan/async/runtime.hpp>
#include <tovan/mcp_client/mcp_client.hpp>
#include <tovan/mcp_streamable_http/streamable_http_transport.hpp>

#include "reference_http_server.hpp"
#include "tool_text.hpp"

namespace tovan::mcp {
namespace {

using namespace std::chrono_literals;

using mcp_client::testing::start_reference_http_server;
using mcp_client::testing::text_of;

// Unlike the stdio fixture, this one keeps no list of clients and has no TearDown, so a test
// closes its own client.
class StreamableHttp : public ::testing::Test {
protected:
  // Declared first so that it outlives the HTTP client and is destroyed last.
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 4}};
  // value() throws if the client can't be created, which fails the test before its body runs.
  http::HttpClientPtr client = http::HttpClient::create({}).value();

  std::unique_ptr<mcp_streamable_http::StreamableHttpTransport> transport(std::string uri) {
    return std::make_unique<mcp_streamable_http::StreamableHttpTransport>(runtime.executor(), mcp_streamable_http::StreamableHttpOptions{std::move(uri), client, {}});
  }

  // Sets only the transport and the two time limits. Provider, models and user keep their
  // defaults, so this suits tests that need no sampling or elicitation.
  mcp_client::ServiceResult<std::shared_ptr<mcp_client::McpClient>> connect(std::string uri) {
    mcp_client::ConnectParams p;
    p.transport = transport(std::move(uri));
    p.timeout = 30s;
    p.handshake_timeout = 30s;
    return runtime.block_on(mcp_client::McpClient::connect(runtime.executor(), std::move(p)));
  }
};

TEST_F(StreamableHttp, ReferenceServerOverLoopback) {
  // Waits until the server says it listens, by default for up to 90 s. The object has to stay in
  // scope for the whole test, as it owns the process and the pipe the server writes to; being
  // declared before the client, it is also destroyed after it.
  auto server = start_reference_http_server();
  ASSERT_TRUE(server) << server.error();
  const int port = server->port;

  auto c = connect(fmt::format("http://127.0.0.1:{}/mcp", port));
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE((*c)->get_info());
  EXPECT_EQ((*c)->get_info()->server_info.name.empty(), false);

  auto tools = runtime.block_on((*c)->list_tools("s1", std::nullopt, {}));
  ASSERT_TRUE(tools) << tools.error().display();
  EXPECT_TRUE(std::any_of(tools->tools.begin(), tools->tools.end(), [](const Tool& t) { return t.name == "echo"; }));
  // Only the session is named; the other context fields keep their defaults.
  mcp_client::ToolCallContext ctx{.session_id = "s1"};
  auto echoed = runtime.block_on((*c)->call_tool(ctx, "echo", Json{{"message", "over http"}}, {}));
  ASSERT_TRUE(echoed) << echoed.error().display();
  EXPECT_NE(text_of(*echoed).find("over http"), std::string::npos);

  auto resources = runtime.block_on((*c)->list_resources("s1", std::nullopt, {}));
  ASSERT_TRUE(resources) << resources.error().display();
  ASSERT_FALSE(resources->resources.empty());
  auto read = runtime.block_on((*c)->read_resource(resources->resources.front().uri, "s1", {}));
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->contents.empty());
  // Closed while the server is still running, and the result is checked, so a failed close fails
  // the test.
  EXPECT_TRUE(runtime.block_on((*c)->close()));
}

}  // namespace
}  // namespace tovan::mcp
