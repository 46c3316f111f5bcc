/*
 * Decodes the JSON arguments of execute_typescript and execute_bash into plain values. Each reader
 * pulls its fields from an ObjectReader, whose finish yields either the filled value or the error,
 * which described reduces to its message.
 */
#include "tovan/code_execution/tool_arguments.hpp"

#include <tovan/json/node.hpp>
#include <tovan/json/object_reader.hpp>

namespace tovan::code_execution {

namespace {

// tool and description must be present in each node; depends_on may be missing and is then empty.
json::Result<ToolGraphNode> read_node(const json::Node& node) {
  json::ObjectReader r(node, "struct ToolGraphNode");
  ToolGraphNode out;
  out.tool = r.required<std::string>("tool");
  out.description = r.required<std::string>("description");
  out.depends_on = r.defaulted<std::vector<std::uint64_t>>("depends_on", {});
  return r.finish(std::move(out));
}

json::Result<std::vector<ToolGraphNode>> read_graph(const json::Node& node) { return json::decode_list(node, read_node); }

template <class T>
std::expected<T, std::string> described(json::Result<T> read) {
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

}  // namespace

// Both fields have defaults, so an empty object decodes to an empty script and an empty graph.
std::expected<ExecuteWithToolGraph, std::string> read_execute_arguments(const Json& arguments) {
  json::Node node(arguments);
  json::ObjectReader r(node, "struct ExecuteWithToolGraph");
  ExecuteWithToolGraph out;
  out.code = r.defaulted<std::string>("code", "");
  out.tool_graph = r.defaulted<std::vector<ToolGraphNode>>("tool_graph", {}, read_graph);
  return described(r.finish(std::move(out)));
}

std::expected<std::string, std::string> read_bash_command(const Json& arguments) {
  json::Node node(arguments);
  json::ObjectReader r(node, "struct ExecuteBashInput");
  std::string command = r.defaulted<std::string>("command", "");
  return described(r.finish(std::move(command)));
}

}  // namespace tovan::code_execution
