#pragma once
// The Responses API request: the conversation as typed input items, the body around
// them, and the checks that keep tool-call identifiers and arguments sound once the
// invisible Unicode tag characters are removed from what a model sent back.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/wire_formats/tools.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::wire_formats::openai_responses {

using provider::ModelConfig;
using provider::ToolDefinition;

// Appends the items of every agent-visible message: message items with typed content
// parts, "function_call" items for replayed tool calls and "function_call_output" items
// for tool results. Content the format cannot carry becomes a short placeholder text.
void messages_to_input_items(std::vector<Json>& input, const std::vector<conversation::Message>& messages,
                             bool supports_vision);

// The body for `model` (the name to send, effort suffix removed); `full_model_name`
// still carries the suffix, which may pick the reasoning effort. Fails only for a bad
// "reasoning_mode" request parameter.
std::expected<Json, std::string> build_responses_body(const ModelConfig& config, std::string_view model,
                                                      std::string_view full_model_name, std::string_view system,
                                                      const std::vector<conversation::Message>& messages,
                                                      const std::vector<ToolDefinition>& tools);

// The body for the configured model name. Callers that stream set "stream" themselves.
std::expected<Json, std::string> create_responses_request(const ModelConfig& config, std::string_view system,
                                                          const std::vector<conversation::Message>& messages,
                                                          const std::vector<ToolDefinition>& tools);

// The identifiers of the tool calls already taken from one answer.
using ToolCallIds = std::set<std::string, std::less<>>;

// The identifier without tag characters; fails when the answer already had it.
std::expected<std::string, std::string> sanitize_tool_call_id(std::string_view id, ToolCallIds& seen);
// Tag characters removed from every key and string at any depth; fails when two keys of
// one object become equal.
std::expected<Json, std::string> sanitize_tool_arguments(Json value);
// The argument text of a call, read and cleaned; empty or unreadable text gives {}.
std::expected<Json, std::string> parse_tool_arguments(std::string_view text);
// The summary texts of a reasoning item as one thinking item; nothing when empty.
std::optional<conversation::MessageContent> reasoning_summary_to_thinking(const std::vector<std::string>& summary);

}  // namespace tovan::wire_formats::openai_responses
