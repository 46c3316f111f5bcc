#include "tovan/output/tool_request.hpp"

#include <ostream>

#include <fmt/format.h>

#include "tovan/output/console.hpp"
#include "tovan/output/markdown.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/tool_arguments.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::output {

using conversation::Json;

namespace {

constexpr std::string_view kMarker = "▸";

struct SplitName {
  std::string_view tool;
  std::optional<std::string_view> extension;
};

SplitName split_name(std::string_view name) {
  const auto sep = name.find("__");
  if (sep == std::string_view::npos) return {name, std::nullopt};
  std::string_view extension = name.substr(0, sep);
  if (extension == "code_execution") extension = "Code Mode";
  return {name.substr(sep + 2), extension};
}

std::string short_subagent_id(std::string_view id) {
  const auto underscore = id.rfind('_');
  return std::string(underscore == std::string_view::npos ? id : id.substr(underscore + 1));
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The arguments without the listed keys; nothing when none remains.
Json without(const Json& arguments, std::initializer_list<std::string_view> keys) {
  Json rest = Json::object();
  for (const auto& [key, value] : arguments.items()) {
    bool dropped = false;
    for (auto k : keys) dropped = dropped || key == k;
    if (!dropped) rest[key] = value;
  }
  return rest;
}

void print_remaining(const Json& rest, std::size_t depth, bool debug) {
  if (!rest.empty()) print_arguments(rest, depth, debug);
}

void entry_line(std::string_view key, std::string_view value) {
  *console().out << "    " << out_style(key, Style::Dim) << ' ' << out_style(value, Style::Dim) << '\n';
}

const Json* tool_graph(const std::optional<Json>& arguments) {
  if (!arguments) return nullptr;
  const Json* graph = member(*arguments, "tool_graph");
  return graph != nullptr && graph->is_array() && !graph->empty() ? graph : nullptr;
}

void print_graph_nodes(const Json& graph) {
  auto& out = *console().out;
  std::size_t number = 0;
  for (const auto& node : graph) {
    if (!node.is_object()) continue;
    ++number;
    const std::string* tool = text_member(node, "tool");
    const std::string* description = text_member(node, "description");
    out << "    " << out_style(std::to_string(number), Style::Dim) << ". "
        << out_style(tool != nullptr ? *tool : "unknown", Style::Dim) << ' '
        << out_style(description != nullptr ? *description : "", Style::Dim)
        << out_style(tool_graph_dependencies(node), Style::Dim) << '\n';
  }
}

std::string tool_calls(std::size_t n) { return fmt::format(" tool call{}", n == 1 ? "" : "s"); }

void render_tool_graph(const Json& arguments, const Json& graph, bool debug) {
  auto& out = *console().out;
  out << '\n';
  out << "  " << out_style(kMarker, Style::Dim) << ' ' << out_style("execute", Style::Dim) << ' '
      << out_style(std::to_string(graph.size()), Style::Dim) << tool_calls(graph.size()) << '\n';
  print_graph_nodes(graph);
  if (debug) {
    if (const std::string* code = text_member(arguments, "code"); code != nullptr && !code->empty()) {
      out << *code << '\n';
    }
  }
  out << '\n';
}

}  // namespace

std::string tool_graph_dependencies(const Json& node) {
  const Json* deps = member(node, "depends_on");
  if (deps == nullptr || !deps->is_array()) return {};
  std::string joined;
  for (const auto& d : *deps) {
    std::optional<std::uint64_t> position;
    if (d.is_number_unsigned()) position = d.get<std::uint64_t>();
    if (d.is_number_integer() && !d.is_number_unsigned() && d.get<std::int64_t>() >= 0) {
      position = static_cast<std::uint64_t>(d.get<std::int64_t>());
    }
    if (!position) continue;
    if (!joined.empty()) joined += ", ";
    joined += std::to_string(*position + 1);
  }
  return joined.empty() ? std::string{} : fmt::format(" (uses {})", joined);
}

void render_tool_header(std::string_view tool_name) {
  auto& out = *console().out;
  std::string rule;
  for (int i = 0; i < 40; ++i) rule += "─";
  out << '\n' << "  " << out_style(rule, Style::Dim) << '\n';
  const SplitName name = split_name(tool_name);
  out << "  " << out_style(kMarker, Style::Dim) << ' ';
  if (name.extension) {
    out << out_style(name.tool, Style::Dim) << ' ' << out_style(*name.extension, Style::Magenta | Style::Dim);
  } else {
    out << out_style(tool_name, Style::Dim);
  }
  out << '\n';
}

void render_tool_request(const conversation::ToolRequest& request, Theme theme, bool debug) {
  auto& out = *console().out;
  if (!request.tool_call) {
    print_markdown(conversation::error_data_text(request.tool_call.error()), theme);
    return;
  }
  const auto& call = *request.tool_call;
  const std::string& name = call.name;
  const std::optional<Json>& arguments = call.arguments;
  const bool has_args = arguments && arguments->is_object();

  if (name == "load") return;
  if (name == "edit" || name == "write") {
    render_tool_header(name);
    if (has_args) {
      if (const std::string* path = text_member(*arguments, "path")) entry_line("path", shorten_path(*path, debug));
      print_remaining(without(*arguments, {"path"}), 1, debug);
    }
    out << '\n';
    return;
  }
  if (name == "delegate" || name == "subagent") {
    render_tool_header(name);
    if (has_args) {
      if (const std::string* source = text_member(*arguments, "source")) entry_line("source", *source);
      if (const std::string* instructions = text_member(*arguments, "instructions")) {
        std::string shown = *instructions;
        if (!debug && shown.size() > 100) shown = session::truncate_with_ellipsis(shown, 100);
        entry_line("instructions", shown);
      }
      if (const Json* parameters = member(*arguments, "parameters"); parameters != nullptr && parameters->is_object()) {
        out << "    " << out_style("parameters", Style::Dim) << ":\n";
        print_arguments(*parameters, 2, debug);
      }
      print_remaining(without(*arguments, {"source", "instructions", "parameters"}), 1, debug);
    }
    out << '\n';
    return;
  }
  if (name == "todo__write") {
    render_tool_header(name);
    if (has_args) {
      if (const std::string* content = text_member(*arguments, "content")) entry_line("content", *content);
    }
    out << '\n';
    return;
  }
  if (name == "execute_code" || name == "execute_typescript") {
    if (const Json* graph = tool_graph(arguments)) return render_tool_graph(*arguments, *graph, debug);
  }
  render_tool_header(name);
  if (has_args) print_arguments(*arguments, 1, debug);
  out << '\n';
}

void render_subagent_tool_call(std::string_view subagent_id, std::string_view tool_name,
                               const std::optional<Json>& arguments, bool debug) {
  auto& out = *console().out;
  const std::string short_id = short_subagent_id(subagent_id);
  if (tool_name == "code_execution__execute_typescript") {
    if (const Json* graph = tool_graph(arguments)) {
      out << '\n';
      out << "  " << out_style(kMarker, Style::Dim) << ' ' << out_style("[subagent:" + short_id + "]", Style::Dim)
          << ' ' << out_style("execute_typescript", Style::Dim) << ' '
          << out_style(std::to_string(graph->size()), Style::Dim) << tool_calls(graph->size()) << '\n';
      print_graph_nodes(*graph);
      out << '\n';
      return;
    }
  }
  std::string label = "[subagent:" + short_id + "] ";
  const SplitName name = split_name(tool_name);
  if (name.extension) {
    label += fmt::format("{} | {}", name.tool, *name.extension);
  } else {
    label += tool_name;
  }
  out << '\n' << "  " << out_style(kMarker, Style::Dim) << ' ' << out_style(label, Style::Dim) << '\n';
  if (arguments && arguments->is_object()) print_arguments(*arguments, 1, debug);
  out << '\n';
}

}  // namespace tovan::output
