#pragma once
// How a chat-completions body is fitted to OpenRouter: session attribution, prompt-cache
// markers for Anthropic models, the Gemini rewrites, one "reasoning" object, the
// "middle-out" transform and usage accounting.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"

namespace tovan::openrouter_format {

using provider::Json;

// Adds every "dollar_ref" or "dollar_ref_<n>" token of the text to `found`.
void collect_ref_placeholders(std::string_view text, std::set<std::string>& found);
// The character at byte `p` (a "\uXXXX" escape read as one) and the position after it.
std::optional<std::pair<char32_t, std::size_t>> decode_char_at(std::string_view text, std::size_t p);
// Gemini behind OpenRouter: "$ref" keys inside tool results become a placeholder, with a
// note in front of each rewritten result.
void replace_schema_refs(Json& body);

// The "reasoning_details" array of the first tool request that carries one, for an
// assistant message that counts as an answer; nothing otherwise.
std::optional<Json> assistant_reasoning_details(const conversation::Message& message);
void restore_reasoning_details(Json& body, const std::vector<conversation::Message>& messages);
// Returns whether reasoning was switched off ({"enabled": false}).
bool apply_reasoning(Json& body, const provider::ModelConfig& config);

// Every adjustment in order; returns whether reasoning was switched off.
bool adjust_request(Json& body, const provider::ModelConfig& config, std::string_view session_id,
                    const std::vector<conversation::Message>& messages);

}  // namespace tovan::openrouter_format
