/*
 * Serves the `analyze` tool: checks the JSON arguments, picks one of three views and wraps the
 * rendered text as a tool result. A call goes from call_tool to run, which decodes the arguments
 * into Params, resolves the path and hands parsing, graph building and rendering to code_analysis.
 * A regular file without a focus gets the details view, any other path without one gets the
 * overview, and a focus always leads to the call graph. Failures found on the way leave through
 * failed, while rendered text leaves through finish_output, which applies the size limit.
 */
#include "tovan/analyze/analyze_extension.hpp"

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <tovan/code_analysis/call_graph.hpp>
#include <tovan/code_analysis/collect_files.hpp>
#include <tovan/code_analysis/parse_files.hpp>
#include <tovan/code_analysis/parser.hpp>
#include <tovan/code_analysis/views.hpp>
#include <tovan/platform_extensions/platform_tools.hpp>

#include "tovan/base/try.hpp"

namespace tovan::analyze {
namespace {

namespace fs = std::filesystem;

// Handed to the base class as the extension's instructions. The ">3x" mark and the view contents
// are only described here; code_analysis decides them, so a change there needs a change of this
// text.
constexpr std::string_view kInstructions =
    "Index code structure via tree-sitter. Use to navigate or summarize an unfamiliar\n"
    "and large codebase. Returns one of three views:\n"
    "\n"
    "  1) Directory path \u2192 file tree with LOC, function, and class counts\n"
    "     (depth-limited).\n"
    "  2) File path \u2192 list of functions (with signatures), classes, imports,\n"
    "     and call counts. Functions called >3x are marked \u2022N.\n"
    "  3) Any path + `focus` \u2192 incoming/outgoing call graph for a symbol\n"
    "     (case-sensitive).\n"
    "\n"
    "For large codebases, delegate analysis to a subagent and retain only the summary.\n";

constexpr std::string_view kDescription =
    "Analyze code structure in 3 modes: 1) Directory overview - file tree with LOC/function/class counts to "
    "max_depth. 2) File details - functions, classes, imports. 3) Symbol focus - call graphs across directory to "
    "max_depth (requires file or directory path, case-sensitive). Typical flow: directory \u2192 files \u2192 "
    "symbols. Functions called >3x show \u2022N.";

// The schema states only the lower bound 0; the upper bound of 32 bits is enforced by read_u32
// when a call arrives.
Json uint32_property(std::uint32_t fallback, std::string_view description) {
  return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}, {"default", fallback},
          {"description", description}};
}

// The defaults written into this schema are plain text to the caller. The values that take effect
// are the initializers in Params, so the two must be changed together.
mcp::Tool analyze_tool() {
  Json schema = Json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = "AnalyzeParams";
  schema["type"] = "object";
  schema["properties"]["path"] = {{"type", "string"}, {"description", "File or directory path to analyze"}};
  // Null is allowed beside a string because decode treats a null focus like an absent one.
  schema["properties"]["focus"] = {{"type", Json::array({"string", "null"})},
                                   {"default", nullptr},
                                   {"description", "Symbol name to focus on (triggers call graph mode)"}};
  schema["properties"]["max_depth"] = uint32_property(
      3, "Directory recursion depth limit (default 3, 0=unlimited). Also limits focus scan depth.");
  schema["properties"]["follow_depth"] =
      uint32_property(2, "Call graph traversal depth (default 2, 0=definitions only)");
  schema["properties"]["force"] = {
      {"type", "boolean"}, {"default", false}, {"description", "Allow large outputs without size warning"}};
  schema["required"] = Json::array({"path"});
  Json annotations = {{"title", "Analyze"},
                            {"readOnlyHint", true},
                            {"destructiveHint", false},
                            {"idempotentHint", true},
                            {"openWorldHint", false}};
  return platform_extensions::listed_tool("analyze", std::string(kDescription), std::move(schema),
                                          std::move(annotations));
}

// decode starts from a default-constructed Params, so these initializers apply whenever a key is
// absent.
struct Params {
  std::string path;
  std::optional<std::string> focus;
  std::uint32_t max_depth = 3;
  std::uint32_t follow_depth = 2;
  bool force = false;
};

// Names a value for the "invalid type" and "invalid value" messages, such as "integer `-1`" or
// "string \"x\"". Integers are tested before is_number, which is true for them as well and would
// call them floating point.
std::string type_name(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.dump());
  if (v.is_number()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

// Accepts whole numbers from 0 to 4294967295. An integer out of range, such as -1 or 4294967296,
// is an invalid value; anything else, such as 2.5 or null, is an invalid type.
std::expected<std::uint32_t, std::string> read_u32(const Json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  // A Json made from a C++ int is stored as signed even when it is not negative, so 3 can arrive
  // in either form and both must be accepted.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      v.get<std::int64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  if (v.is_number_integer()) return std::unexpected(fmt::format("invalid value: {}, expected u32", type_name(v)));
  return std::unexpected(fmt::format("invalid type: {}, expected u32", type_name(v)));
}

// Stops at the first problem, in the order path, focus, depths, force. Unknown keys are ignored.
// Only focus may be null: a null depth or force is present with the wrong type and is refused.
std::expected<Params, std::string> decode(const Json& a) {
  if (!a.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected struct AnalyzeParams", type_name(a)));
  Params p;
  auto path = a.find("path");
  if (path == a.end()) return std::unexpected(std::string("missing field `path`"));
  if (!path->is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(*path)));
  p.path = path->get<std::string>();
  if (auto f = a.find("focus"); f != a.end() && !f->is_null()) {
    if (!f->is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(*f)));
    p.focus = f->get<std::string>();
  }
  // The pairs are copies, but each holds a pointer into p, so writing through slot sets the field
  // itself.
  for (auto [key, slot] : {std::pair{"max_depth", &p.max_depth}, std::pair{"follow_depth", &p.follow_depth}}) {
    if (auto v = a.find(key); v != a.end()) {
      TOVAN_TRY(auto n, read_u32(*v));
      *slot = n;
    }
  }
  if (auto f = a.find("force"); f != a.end()) {
    if (!f->is_boolean()) return std::unexpected(fmt::format("invalid type: {}, expected a boolean", type_name(*f)));
    p.force = f->get<bool>();
  }
  return p;
}

// Adds the "Error: " prefix and sets the error flag. The size warning of finish_output sets the
// flag too but carries no prefix.
mcp::CallToolResult failed(std::string_view text) {
  return platform_extensions::text_result(fmt::format("Error: {}", text), true);
}

// "/w/src/" has an empty file name and becomes "/w/src". The has_relative_path test ends the loop
// at "/", whose parent is again "/".
fs::path without_trailing_separator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

}  // namespace

mcp::CallToolResult finish_output(std::string text, bool force) {
  // The size is in bytes and the limit itself still passes: 50000 bytes are returned, 50001 are
  // not unless force is set.
  if (!force && text.size() > kOutputLimit) {
    return platform_extensions::text_result(
        fmt::format("Output too large ({} chars, limit {}). Use `force: true` to override, or narrow scope with "
                    "max_depth/focus.",
                    text.size(), kOutputLimit),
        true);
  }
  return platform_extensions::text_result(std::move(text), false);
}

AnalyzeExtension::AnalyzeExtension()
    : BuiltinExtension("analyze", "Analyze", std::string(kInstructions)) {}

// The whole list fits one page, so the cursor is ignored.
async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> AnalyzeExtension::list_tools(std::string,
                                                                                          std::optional<std::string>,
                                                                                          async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools.push_back(analyze_tool());
  co_return page;
}

// The analysis holds the calling thread until it is done; a started call is not cancelled.
async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> AnalyzeExtension::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken) {
  // A failed analysis is still a successful service call: the error flag sits inside the
  // CallToolResult.
  auto result = run(ctx.working_dir, name, arguments);
  co_return result;
}

mcp::CallToolResult AnalyzeExtension::run(const std::optional<fs::path>& working_dir, const std::string& name,
                                          const std::optional<Json>& arguments) {
  if (name != "analyze") return failed(fmt::format("Unknown tool: {}", name));
  if (!arguments) return failed("Missing arguments");
  auto params = decode(*arguments);
  if (!params) return failed(fmt::format("Failed to parse arguments: {}", params.error()));

  fs::path path(params->path);
  // Without a working directory a relative path stays as it is and resolves against the current
  // directory of the process.
  if (path.is_relative() && working_dir) path = *working_dir / path;
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing. A path that exists but cannot be
  // examined is also answered with "path not found".
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return failed(fmt::format("path not found: {}", path.string()));
  const bool is_file = fs::is_regular_file(status);

  if (!params->focus && is_file) {
    auto record = code_analysis::parse_file(path);
    if (!record) {
      return failed(fmt::format("could not analyze {} (unsupported language or binary file)", path.string()));
    }
    // The details view shows the path relative to this base, so "/w/a.rs" appears as "a.rs". A
    // bare "a.rs" has no parent, and the path itself is passed instead.
    const fs::path base = path.has_parent_path() ? path.parent_path() : path;
    return finish_output(code_analysis::render_file_details(*record, base), params->force);
  }
  // Trimming gives "src" and "src/" the same root for collecting and for display.
  const fs::path root = is_file ? path : without_trailing_separator(path);
  if (!params->focus) {
    const auto found = code_analysis::collect_files(root, params->max_depth);
    const auto records = code_analysis::parse_files(found);
    // Both the records and the number of files found are passed, so the overview can tell how many
    // files had no parser.
    return finish_output(code_analysis::render_directory_overview(records, root, params->max_depth, found.size()), params->force);
  }
  // With a file path the graph is built from that file alone, so callers in other files do not
  // appear.
  const auto files = is_file ? std::vector<fs::path>{path} : code_analysis::collect_files(root, params->max_depth);
  const auto records = code_analysis::parse_files(files);
  const auto graph = code_analysis::CallGraph::build(records);
  const fs::path shown_from = is_file ? path.parent_path() : root;
  // The number reported as analyzed is that of the parsed records, not of the files collected.
  return finish_output(code_analysis::render_focus(*params->focus, graph, params->follow_depth, records.size(), shown_from),
                       params->force);
}

extension_manager::PlatformClientFactory analyze_client_factory() {
  return [](extension_manager::PlatformExtensionContext) -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    return std::make_shared<AnalyzeExtension>();
  };
}

}  // namespace tovan::analyze
