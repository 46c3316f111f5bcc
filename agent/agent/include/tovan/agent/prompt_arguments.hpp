#pragma once
// The key=value words of a "/prompt NAME ..." command as the prompt's arguments.

#include <map>
#include <span>
#include <string>

#include <tovan/conversation/message.hpp>

namespace tovan::agent {

// key=value tokens; the value loses its leading and trailing double quotes, a token
// without "=" is skipped and a later key wins.
[[nodiscard]] std::map<std::string, std::string> parse_prompt_arguments(std::span<const std::string> tokens);
// Every value as a JSON string.
[[nodiscard]] conversation::Json prompt_arguments_to_json(const std::map<std::string, std::string>& arguments);

}  // namespace tovan::agent
