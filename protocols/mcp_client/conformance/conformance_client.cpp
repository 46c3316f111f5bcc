// The client the MCP conformance suite drives: it is started with the scenario server's
// URL as its argument and the scenario's name in MCP_CONFORMANCE_SCENARIO, connects over
// streamable HTTP and does what the scenario asks of a client. Exit status 0 means it
// did its part; the suite judges the exchange.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <tovan/async/runtime.hpp>
#include <tovan/mcp_client/mcp_client.hpp>
#include <tovan/mcp_streamable_http/streamable_http_transport.hpp>

namespace {

using namespace tovan;

// The tool a scenario's server offers and the arguments to call it with.
struct ToolCall {
  std::string tool;
  Json arguments;
};

// Scenarios without an entry need no tool call: for them `run` only connects and closes. The table
// is built on first use and shared afterwards.
const std::map<std::string, ToolCall, std::less<>>& scenario_calls() {
  static const std::map<std::string, ToolCall, std::less<>> calls{
      {"tools_call", {"add_numbers", Json{{"a", 5}, {"b", 3}}}},
      {"elicitation-sep1034-client-defaults", {"test_client_elicitation_defaults", Json::object()}},
      {"sse-retry", {"test_reconnection", Json::object()}},
  };
  return calls;
}

// Stands in for a user who accepts every form as offered: each field its default.
class AcceptDefaults final : public mcp_client::ElicitationDelegate {
public:
  // Properties {"n": {"default": 5}, "m": {}} give the content {"n": 5}: a field without a default
  // is left out, not sent as null. A missing or malformed schema is still accepted, with empty
  // content.
  std::expected<Json, mcp::ErrorObject> elicit(const Json& params) override {
    Json content = Json::object();
    const auto schema = params.find("requestedSchema");
    if (schema != params.end() && schema->is_object()) {
      const auto properties = schema->find("properties");
      if (properties != schema->end() && properties->is_object()) {
        for (const auto& [name, field] : properties->items()) {
          if (field.is_object() && field.contains("default")) {
            content[name] = field["default"];
          }
        }
      }
    }
    return Json{{"action", "accept"}, {"content", std::move(content)}};
  }
};

// Gives the exit status: 2 when the HTTP client cannot be created, 1 when connecting, listing or
// calling fails, 0 otherwise. The strings are taken by value so that they live in the coroutine's
// frame across its suspensions.
async::Task<int> run(std::string url, std::string scenario) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto http = http::HttpClient::create({});
  if (!http) {
    std::fprintf(stderr, "http client: %s\n", http.error().c_str());
    co_return 2;
  }
  mcp_client::ConnectParams params;
  params.client_name = "tovan-conformance";
  // Replaces the default of 300 seconds per request. The handshake has no limit unless one is set,
  // so it gets its own below.
  params.timeout = std::chrono::seconds(20);
  params.handshake_timeout = std::chrono::seconds(20);
  params.options.elicitation_handler = std::make_shared<AcceptDefaults>();
  params.transport = std::make_unique<mcp_streamable_http::StreamableHttpTransport>(executor,
                                                                    mcp_streamable_http::StreamableHttpOptions{url, *http, {}});
  auto client = co_await mcp_client::McpClient::connect(executor, std::move(params));
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().display().c_str());
    co_return 1;
  }
  // From here on failures are recorded instead of returned, so that the connection is closed on
  // these paths too.
  int status = 0;
  const auto wanted = scenario_calls().find(scenario);
  if (wanted != scenario_calls().end()) {
    auto tools = co_await (*client)->list_tools("conformance", std::nullopt, {});
    if (!tools) {
      std::fprintf(stderr, "tools/list: %s\n", tools.error().display().c_str());
      status = 1;
    } else {
      // Tells a tool the server never listed from one whose call failed; both end in status 1.
      bool offered = false;
      for (const auto& tool : tools->tools) {
        if (tool.name != wanted->second.tool) {
          continue;
        }
        offered = true;
        // The session must be the one used for the listing, since a connection serves a single
        // session and a different identifier throws. The context is passed by reference, so it is
        // a local that outlives the awaited call.
        mcp_client::ToolCallContext ctx{.session_id = "conformance"};
        // The name and arguments are copied because the call consumes them, while the listing and
        // the shared table must stay intact.
        std::string name = tool.name;
        std::optional<Json> arguments = wanted->second.arguments;
        auto result = co_await (*client)->call_tool(ctx, std::move(name), std::move(arguments), {});
        // A call can fail in two ways: the request itself gets no result, or the tool returns one
        // flagged as an error. An absent flag counts as success.
        if (!result) {
          std::fprintf(stderr, "tools/call: %s\n", result.error().display().c_str());
          status = 1;
        } else if (result->is_error.value_or(false)) {
          std::fprintf(stderr, "tools/call: the tool reported an error\n");
          status = 1;
        }
      }
      if (!offered) {
        std::fprintf(stderr, "tools/list: no tool \"%s\"\n", wanted->second.tool.c_str());
        status = 1;
      }
    }
  }
  (void)co_await (*client)->close();
  co_return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <server-url>\n", argv[0]);
    return 2;
  }
  // An unset variable gives a null pointer; "initialize" then stands in, which has no table entry
  // and so only tests the connection.
  const char* scenario = std::getenv("MCP_CONFORMANCE_SCENARIO");
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  return runtime.block_on(run(argv[1], scenario != nullptr ? scenario : "initialize"));
}
