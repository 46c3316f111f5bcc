#pragma once
// A server built into the program: its identity, instructions, tool table and, when it
// has pages or files to offer, its resources. The shared request frame
// (`request_frame.hpp`) answers every MCP method from these alone.
//
// Registering a server takes a factory in `extensions/mcp_builtin_servers/src/builtin_servers.cpp`;
// the factory builds the value each time the server starts:
//
//   std::shared_ptr<const BuiltinServer> make_echo_server() {
//     auto server = std::make_shared<BuiltinServer>();
//     server->name = "tovan-echo";
//     server->instructions = "Repeats what it is told.";
//     server->tools.add_tool<EchoParams>(
//         "echo", "Repeats a text", echo_schema(),
//         [](EchoParams p, const ToolCall&) -> ToolOutcome { return text_result(p.text); });
//     return server;
//   }
//
// `EchoParams` reads with the JSON layer's record reader (`static json::Result<EchoParams>
// from_json(const json::Node&)`); arguments that do not read reach the client as an
// error result "failed to deserialize parameters: ..." without the handler running.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <tovan/json/json.hpp>
#include <tovan/mcp/json_rpc.hpp>

#include "tovan/base/try.hpp"

namespace tovan::mcp_builtin {

using mcp::ErrorObject;

// The release every built-in server reports.
inline constexpr std::string_view server_version = "1.51.0";
// The revision a server offers when the client asks for one it cannot have.
inline constexpr std::string_view default_protocol_version = "2025-11-25";

// One tools/call as a handler sees it.
struct ToolCall {
  std::string_view name;
  // The call's "arguments" object; an empty object when the client sent none.
  const Json& arguments;
  // The request's "_meta" object; an empty object when it had none.
  const Json& meta;
};

// A tool result object ({"content": [...], ...}) or the error to answer with.
using ToolOutcome = std::expected<Json, ErrorObject>;
using ToolHandler = std::function<ToolOutcome(const ToolCall&)>;

// The message prefix of an argument decoding failure; such errors reach the client as
// a tool result flagged as an error.
inline constexpr std::string_view deserialize_prefix = "failed to deserialize parameters: ";

// The result of a tool that answers one text.
[[nodiscard]] Json text_result(std::string text);

// Decodes a tool's arguments into its parameter record.
template <class Params>
std::expected<Params, ErrorObject> decode_arguments(const ToolCall& call) {
  auto decoded = json::from_value<Params>(call.arguments);
  if (!decoded) {
    return std::unexpected(ErrorObject{-32602, std::string(deserialize_prefix) + decoded.error().text(), {}});
  }
  return std::move(*decoded);
}

struct ToolRoute {
  // The tool as tools/list shows it: "name", "description", "inputSchema" and whatever
  // else the server puts there.
  Json tool;
  ToolHandler handler;
};

class ToolTable {
public:
  // Adds or replaces the route named by `tool["name"]`.
  void add(Json tool, ToolHandler handler);

  // A route whose handler decodes `Params` first. The schema must be an object schema.
  template <class Params, class F>
  void add_tool(std::string name, std::string description, Json input_schema, F handler) {
    Json tool = Json::object();
    tool["name"] = name;
    tool["description"] = std::move(description);
    tool["inputSchema"] = std::move(input_schema);
    add(std::move(tool), [h = std::move(handler)](const ToolCall& call) -> ToolOutcome {
      TOVAN_TRY(auto params, decode_arguments<Params>(call));
      return h(std::move(params), call);
    });
  }

  // A name here is neither listed nor callable.
  void disable(std::string name) { disabled_.insert(std::move(name)); }

  // The listed tools, sorted by name byte for byte.
  [[nodiscard]] Json list() const;
  // The route of exactly that name, unless disabled.
  [[nodiscard]] const ToolRoute* find(std::string_view name) const;

private:
  std::map<std::string, ToolRoute, std::less<>> routes_;
  std::set<std::string, std::less<>> disabled_;
};

// Resources a server offers beside its tools.
struct ResourceTable {
  // The "resources" array of resources/list, built per request.
  std::function<Json()> list;
  // The resources/read result for a URI, or nothing when the URI names no resource
  // (answered -32600 "Unknown resource URI: <uri>").
  std::function<std::optional<Json>(std::string_view uri)> read;
};

struct BuiltinServer {
  // "serverInfo"."name", such as "tovan-memory".
  std::string name;
  std::string instructions;
  // Only "tools" unless the server serves more.
  Json capabilities = Json{{"tools", Json::object()}};
  ToolTable tools;
  std::optional<ResourceTable> resources;

  // {"name": ..., "version": "1.51.0"}
  [[nodiscard]] Json implementation() const;
};

// Builds a fresh server value; each start gets its own.
using ServerFactory = std::function<std::shared_ptr<const BuiltinServer>()>;

}  // namespace tovan::mcp_builtin
