/*
 * Sets up the autovisualiser from the process environment and hands it over as a set of tables
 * whose callbacks turn a tool call or a resource URI back into MCP request parameters. Name,
 * instructions and capabilities are copied out once, while calls and reads are answered by the
 * server at the time they come. The server has to be built before the tables are filled, because
 * the callbacks share ownership of it and keep it alive.
 */
#include "tovan/autovisualiser/builtin_autovisualiser.hpp"

#include <tovan/mcp_builtin/app_folders.hpp>

#include "tovan/autovisualiser/server.hpp"
#include "tovan/os/environment.hpp"

namespace tovan::autovisualiser {

std::shared_ptr<const mcp_builtin::BuiltinServer> make_builtin_autovisualiser() {
  const auto& env = os::process_environment();
  ServerOptions options;
  options.tiles = tiles_from_environment(env);
  if (auto cache = mcp_builtin::builtin_cache_folder(env)) options.cache_folder = *cache / "autovisualiser";
  auto built = AutoVisualiserServer::create(std::move(options));
  auto out = std::make_shared<mcp_builtin::BuiltinServer>();
  // The records are fixed, so their schemas cannot be refused; should one be, the server
  // still starts and lists no tools rather than taking the agent down.
  if (!built) {
    out->name = "tovan-autovisualiser";
    return out;
  }
  auto server = std::make_shared<const AutoVisualiserServer>(std::move(*built));

  mcp::InitializeResult info = server->info();
  out->name = info.server_info.name;
  out->instructions = info.instructions.value_or("");
  out->capabilities = info.capabilities;
  // Held in a named variable because the loop walks references into it.
  const Json listed = server->list_tools();
  for (const Json& tool : listed.at("tools")) {
    out->tools.add(tool, [server](const mcp_builtin::ToolCall& call) -> mcp_builtin::ToolOutcome {
      Json params = Json::object();
      params["name"] = std::string(call.name);
      params["arguments"] = call.arguments;
      return server->call_tool(params);
    });
  }
  out->resources = mcp_builtin::ResourceTable{
      .list = [server] { return server->list_resources().at("resources"); },
      .read = [server](std::string_view uri) -> std::optional<Json> {
        Json params = Json::object();
        params["uri"] = std::string(uri);
        auto read = server->read_resource(params);
        // An optional has no room for the error, so an unknown URI and a library that fails to
        // unpack both come out as nullopt.
        if (!read) return std::nullopt;
        return std::move(*read);
      }};
  return out;
}

}  // namespace tovan::autovisualiser
