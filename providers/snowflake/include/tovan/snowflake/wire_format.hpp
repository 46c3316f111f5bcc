#pragma once
// The Snowflake Cortex inference format: a flat role/text request body, the reader of one
// gathered answer object, and the gathering of a Cortex event-stream body into that object.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/tool_definition.hpp"
#include "tovan/provider/usage.hpp"

namespace tovan::snowflake::wire {

using provider::Usage;
using provider::ModelConfig;
using provider::ToolDefinition;

// The body of one request: model, messages (the system entry first), max_tokens, tools.
Json create_request(const ModelConfig& config, std::string_view system,
                    const std::vector<conversation::Message>& messages, const std::vector<ToolDefinition>& tools);

// One {"role","content"} entry per message that yields text; no system entry.
Json format_messages(const std::vector<conversation::Message>& messages);

// {"tool_spec": ...} entries; the first tool of a name wins.
Json format_tools(const std::vector<ToolDefinition>& tools);

// The assistant message of an answer object, or the text of its first malformed item.
std::expected<conversation::Message, std::string> response_to_message(const Json& answer);

// The token counts of an answer object; all absent when it has none.
Usage get_usage(const Json& answer);

// The answer object gathered from a whole event-stream body: every text fragment joined,
// every tool fragment joined into at most one tool call.
Json gather_answer(std::string_view body);

}  // namespace tovan::snowflake::wire
