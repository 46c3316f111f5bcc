#pragma once
// The body of a request to a Databricks model-serving endpoint: chat-completions layout,
// with Anthropic-style thinking and prompt-cache markers for Claude models.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/wire_formats/tools.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/tool_definition.hpp"

namespace tovan::databricks::wire {

using provider::ModelConfig;
using provider::ToolDefinition;

struct DatabricksMessage {
  Json content;  // a text, a list of content parts, or null
  std::string role;
  std::optional<Json> tool_calls;
  std::optional<std::string> tool_call_id;

  friend bool operator==(const DatabricksMessage&, const DatabricksMessage&) = default;
};

// content, role, then tool_calls and tool_call_id when present.
Json to_json(const DatabricksMessage& message);

// The messages after the leading system message. Thinking goes back only to the model
// that produced it; `model_name` is the configured name, effort suffix included.
std::vector<DatabricksMessage> format_messages(const std::vector<conversation::Message>& messages,
                                               wire_formats::ImageFormat image_format, std::string_view model_name,
                                               bool supports_vision);

// Fails for o1-mini models and for a repeated tool name.
std::expected<Json, std::string> create_request(const ModelConfig& config, std::string_view system,
                                                const std::vector<conversation::Message>& messages,
                                                const std::vector<ToolDefinition>& tools, wire_formats::ImageFormat image_format);

}  // namespace tovan::databricks::wire
