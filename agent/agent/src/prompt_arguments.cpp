/*
 * Turns "key=value" words into a map and the map into a JSON object whose values are all strings.
 */
#include "tovan/agent/prompt_arguments.hpp"

#include <string_view>

namespace tovan::agent {

std::map<std::string, std::string> parse_prompt_arguments(std::span<const std::string> tokens) {
  std::map<std::string, std::string> arguments;
  for (const auto& token : tokens) {
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; a word without one is
    // dropped.
    auto equals = token.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    std::string_view value = std::string_view(token).substr(equals + 1);
    while (value.starts_with('"')) {
      value.remove_prefix(1);
    }
    while (value.ends_with('"')) {
      value.remove_suffix(1);
    }
    // A repeated key keeps its last value.
    arguments.insert_or_assign(token.substr(0, equals), std::string(value));
  }
  return arguments;
}

conversation::Json prompt_arguments_to_json(const std::map<std::string, std::string>& arguments) {
  conversation::Json object = conversation::Json::object();
  for (const auto& [key, value] : arguments) {
    object[key] = value;
  }
  return object;
}

}  // namespace tovan::agent
