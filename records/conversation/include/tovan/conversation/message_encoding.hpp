#pragma once
// The one JSON form of messages: keys in declared order, tags first, absent optional
// values left out except where the form writes them as null.

#include <optional>
#include <string>
#include <vector>

#include "tovan/conversation/json.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/conversation/usage.hpp"

namespace tovan::conversation {

// How a single-precision annotation priority is carried: widened to double (the JSON
// value handed on, e.g. the request log) or as its shortest single-precision decimal
// (JSON text written directly, e.g. the headless output and the session store). JSON has
// no non-finite numbers, so both write them as null; the YAML form keeps them.
enum class FloatForm { Widened, Shortest, ShortestKeepNonFinite };

Json encode_message(const Message& message, FloatForm form = FloatForm::Widened);
Json encode_messages(const std::vector<Message>& messages, FloatForm form = FloatForm::Widened);
Json encode_metadata(const MessageMetadata& metadata, FloatForm form = FloatForm::Widened);
Json encode_inference(const InferenceMetadata& inference);
Json encode_message_usage(const MessageUsage& usage, FloatForm form = FloatForm::Widened);
// The snake_case provider usage record; null when there is none.
Json encode_usage(const std::optional<Usage>& usage);

Json encode_content(const MessageContent& item, FloatForm form = FloatForm::Widened);
Json encode_content_list(const std::vector<MessageContent>& content, FloatForm form = FloatForm::Widened);
Json encode_mcp_content(const McpContent& item, FloatForm form = FloatForm::Widened);
Json encode_annotations(const Annotations& annotations, FloatForm form = FloatForm::Widened);
Json encode_tool_call(const ToolResult<CallToolRequestParams>& call);
Json encode_tool_result(const ToolResult<CallToolResult>& result, FloatForm form = FloatForm::Widened);
Json encode_action_required(const ActionRequiredData& data);

// Compact JSON texts, as the store and the headless output write them.
std::string message_to_json_text(const Message& message);
std::string content_list_to_json_text(const std::vector<MessageContent>& content);
std::string metadata_to_json_text(const MessageMetadata& metadata);

// The texts of the enumerations.
const char* role_text(Role role);
const char* cost_source_text(CostSource source);
const char* permission_text(Permission permission);
const char* elicitation_action_text(ElicitationAction action);
const char* notification_type_text(SystemNotificationType type);
const char* error_kind_text(ErrorContentKind kind);
const char* content_tag(const MessageContent& item);

}  // namespace tovan::conversation
