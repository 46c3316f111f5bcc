/*
 * Holds the rules that decide how hooks see a tool call. tool_kind sorts a tool by its name into
 * shell, read, edit or other, and first_string_argument picks the argument that hook matchers are
 * compared with. The remaining functions word the refusals or forward to the hints library.
 */
#include "tovan/agent/tool_hooks.hpp"

#include <fmt/format.h>

#include <tovan/hints/tool_call_paths.hpp>

namespace tovan::agent {

ToolKind tool_kind(std::string_view tool_name) {
  // Just the part after the last "__" is compared: "dev__shell" is cut at position 3 and read as
  // "shell", while a name without "__" is compared whole. The match is exact, so "Bash" falls
  // through to Other.
  auto cut = tool_name.rfind("__");
  std::string_view last = cut == std::string_view::npos ? tool_name : tool_name.substr(cut + 2);
  for (auto word : {"run", "bash", "exec", "shell"}) {
    if (last == word) return ToolKind::Shell;
  }
  for (auto word : {"cat", "read", "view", "read_file"}) {
    if (last == word) return ToolKind::Read;
  }
  for (auto word : {"edit", "write", "patch", "edit_file", "write_file"}) {
    if (last == word) return ToolKind::Edit;
  }
  return ToolKind::Other;
}

std::optional<std::string> first_string_argument(const std::optional<conversation::Json>& arguments,
                                                 std::initializer_list<std::string_view> keys) {
  if (!arguments || !arguments->is_object()) {
    return std::nullopt;
  }
  // The order of keys is their priority. With keys path, file and arguments {"path": "", "file":
  // "a.txt"}, the empty path is passed over and "a.txt" is returned; a value that is not a string
  // is passed over too.
  for (auto key : keys) {
    auto it = arguments->find(std::string(key));
    if (it != arguments->end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> shell_words(std::string_view s) { return hints::shell_words(s); }

std::vector<std::filesystem::path> touched_paths(const std::optional<conversation::Json>& arguments,
                                                 const std::filesystem::path& working_dir) {
  return hints::tool_call_paths(arguments, working_dir);
}

std::string policy_denial_text(std::string_view hook, std::string_view reason) {
  return fmt::format(
      "Tool call denied by policy hook `{}`: {}. Do not retry; this is a policy denial, not a transient failure.",
      hook, reason);
}

std::string hook_failure_denial_text(std::string_view hook, std::string_view reason) {
  return fmt::format(
      "Tool call blocked because policy hook `{}` could not complete: {}. That hook is configured to block on "
      "failure.",
      hook, reason);
}

}  // namespace tovan::agent
