// The second client of the conformance suite's sign-in scenarios: the extension manager's
// streamable HTTP connection with this library's sign-in, in the automatic redirect mode,
// as an agent reaches a remote extension. Started with the scenario server's URL; lists
// the tools and calls each with no arguments. Credentials go to a fresh root of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tovan/base/json.hpp"

#include "tovan/async/runtime.hpp"
#include "tovan/extension_manager/streamable_http_extension.hpp"
#include "tovan/mcp_oauth/mcp_oauth_flow.hpp"

namespace {

using namespace tovan;

async::Task<int> run(std::string url) {
  const char* context_text = std::getenv("MCP_CONFORMANCE_CONTEXT");
  auto context = Json::parse(context_text != nullptr ? context_text : "{}", nullptr, false);
  extension_manager::StreamableHttpStart start;
  start.params.uri = url;
  start.params.name = "conformance";
  start.params.working_dir = std::filesystem::current_path();
  start.params.timeout = std::chrono::seconds(20);
  start.params.context.client_name = "tovan-conformance";
  if (context.is_object() && context.contains("client_id") && context["client_id"].is_string()) {
    extension_manager::McpOAuthSettings settings;
    settings.client_id = context["client_id"].get<std::string>();
    if (context.contains("client_secret") && context["client_secret"].is_string()) {
      settings.client_secret = context["client_secret"].get<std::string>();
    }
    start.params.oauth = std::move(settings);
  }
  mcp_oauth::ClientSettings given;
  given.client_metadata_url = "https://conformance-test.local/client-metadata.json";
  start.oauth_flow = mcp_oauth::make_mcp_oauth_flow(given);
  start.credentials = mcp_oauth::stored_mcp_credentials("conformance");
  auto client = co_await extension_manager::connect_streamable_http(std::move(start));
  if (!client) {
    std::fprintf(stderr, "connect: %s\n", client.error().display().c_str());
    co_return 1;
  }
  int status = 0;
  auto tools = co_await (*client)->list_tools("conformance", std::nullopt, {});
  if (!tools) {
    std::fprintf(stderr, "tools/list: %s\n", tools.error().display().c_str());
    status = 1;
  } else {
    for (const auto& tool : tools->tools) {
      mcp_client::ToolCallContext ctx{.session_id = "conformance"};
      std::string name = tool.name;
      std::optional<Json> arguments = Json::object();
      auto result = co_await (*client)->call_tool(ctx, std::move(name), std::move(arguments), {});
      if (!result) {
        std::fprintf(stderr, "tools/call %s: %s\n", tool.name.c_str(), result.error().display().c_str());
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
  // Never the user's own secrets: a root of this run's own, gone at the end.
  char pattern[] = "/tmp/tovan-oauth-conformance-XXXXXX";
  const char* root = ::mkdtemp(pattern);
  if (root == nullptr) return 2;
  ::setenv("TOVAN_PATH_ROOT", root, 1);
  ::setenv("TOVAN_OAUTH_AUTOMATIC_CALLBACK", "1", 1);
  int status = 0;
  {
    async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
    status = runtime.block_on(run(argv[1]));
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
