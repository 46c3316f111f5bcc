#pragma once
// `tovan mcp-probe`: starts one MCP server as the extension "probe" without any model,
// runs a scripted list of MCP operations against it and prints what it answered as one
// JSON document.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/json/document.hpp"

namespace tovan::cli {

struct McpProbeStep {
  struct ListTools {};
  struct ListPrompts {};
  struct ListResources {};
  struct CallTool {
    std::string name;
    std::optional<Json> arguments;  // an object
  };
  std::variant<ListTools, ListPrompts, ListResources, CallTool> value;
};

struct McpProbeElicitation {
  struct Accept {
    Json content;
  };
  struct AcceptSchemaDefaults {};
  struct Decline {};
  struct Cancel {};
  std::variant<Accept, AcceptSchemaDefaults, Decline, Cancel> value;

  // The answer to one elicitation request (its params), in the wire form.
  [[nodiscard]] Json respond(const Json& request) const;
};

struct McpProbeScript {
  std::vector<McpProbeStep> steps;
  std::optional<McpProbeElicitation> elicitation;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_metadata_url;
  std::optional<std::string> protocol_version;

  // listTools, listPrompts, listResources.
  static McpProbeScript default_script();
  // One JSON object, or the array of its four members in order; unknown members are
  // skipped, repeated ones refused. The errors say what failed and where.
  static Result<McpProbeScript> parse(std::string_view text);
};

async::Task<Result<void>> run_mcp_probe(std::string extension, std::optional<std::string> script);

}  // namespace tovan::cli
