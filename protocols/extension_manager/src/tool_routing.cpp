/*
 * Matches the name a model wrote against the listed tools, first exactly and then in looser forms.
 * The loose pass goes through the whole list before it answers, because a later tool with a
 * different name makes the request ambiguous, and that is answered like a miss. The result points
 * into the caller's vector, which must outlive it unchanged.
 */
#include "tool_routing.hpp"

#include <optional>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/extension_manager/tool_metadata.hpp"

namespace tovan::extension_manager {

namespace {

mcp::ErrorObject not_found(const std::vector<mcp::Tool>& tools, const std::string& requested) {
  std::string names;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) names += ", ";
    names += tools[i].name;
  }
  mcp::ErrorObject e;
  e.code = kResourceNotFound;
  e.message = fmt::format("Tool '{}' not found. Available tools: [{}]", requested, names);
  return e;
}

const mcp::Tool* exact(const std::vector<mcp::Tool>& tools, std::string_view name) {
  for (const auto& t : tools) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace

std::expected<RoutedTool, mcp::ErrorObject> find_routed_tool(const std::vector<mcp::Tool>& tools,
                                                             const std::string& requested) {
  if (const mcp::Tool* t = exact(tools, requested)) return RoutedTool{t, requested};

  std::string_view n = base::trim_whitespace(requested);
  // Both prefixes are ten characters long, so one removal serves either.
  if (n.size() >= 10 && (n.starts_with("functions.") || n.starts_with("functions:"))) n.remove_prefix(10);

  std::optional<std::string> match;
  for (const auto& tool : tools) {
    const std::string& t = tool.name;
    if (t == requested) continue;
    bool hit = n == t;
    if (!hit) {
      // The split is at the first "__": "mem__remember" is compared as "mem.remember".
      if (auto sep = t.find("__"); sep != std::string::npos) {
        hit = n == fmt::format("{}.{}", std::string_view(t).substr(0, sep), std::string_view(t).substr(sep + 2));
      }
    }
    if (!hit) {
      // An unprefixed tool such as "shell" has no owner in its name, so "developer.shell" can
      // match only through the metadata.
      if (auto owner = extension_name_from_meta(tool)) {
        hit = n == fmt::format("{}.{}", *owner, t) || n == fmt::format("{}__{}", *owner, t);
      }
    }
    if (!hit) continue;
    if (match && *match != t) return std::unexpected(not_found(tools, requested));
    match = t;
  }
  if (!match) return std::unexpected(not_found(tools, requested));
  const mcp::Tool* resolved = exact(tools, *match);
  if (resolved == nullptr) return std::unexpected(not_found(tools, requested));
  return RoutedTool{resolved, *match};
}

}  // namespace tovan::extension_manager
