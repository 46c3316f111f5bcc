#pragma once
// Endpoint paths of the OpenAI API family, worked out from the configured base path.

#include <string>
#include <string_view>

namespace tovan::openai {

// Trailing "/" removed; a leading "/" always stays.
std::string normalize_path(std::string_view path);
bool is_chat_completions_path(std::string_view path);
bool is_responses_path(std::string_view path);
// The path of `endpoint` beside the configured one ("responses", "models").
std::string derive_endpoint_path(std::string_view base_path, std::string_view endpoint, std::string_view default_path);

}  // namespace tovan::openai
