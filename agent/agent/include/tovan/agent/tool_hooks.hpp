#pragma once
// What the agent does around one tool call before it starts: the files it will touch
// (for sub-directory hints) and the policy hooks that may refuse it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tovan/conversation/json.hpp>

namespace tovan::agent {

enum class ToolKind { Shell, Read, Edit, Other };

// From the part of the name after its last "__".
ToolKind tool_kind(std::string_view tool_name);
// The first key whose value is a non-empty string.
std::optional<std::string> first_string_argument(const std::optional<conversation::Json>& arguments,
                                                 std::initializer_list<std::string_view> keys);
// Words of a command line by POSIX shell rules; none for an unterminated quote.
std::optional<std::vector<std::string>> shell_words(std::string_view command);
// The paths a call names: its "path", and words of its "command" that hold a "." or "\".
std::vector<std::filesystem::path> touched_paths(const std::optional<conversation::Json>& arguments,
                                                 const std::filesystem::path& working_dir);

std::string policy_denial_text(std::string_view hook, std::string_view reason);
std::string hook_failure_denial_text(std::string_view hook, std::string_view reason);

}  // namespace tovan::agent
