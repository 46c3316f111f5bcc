#pragma once
// Reading messages back from their JSON form, strictly: keys match exactly, a repeated
// known key fails, the first missing required key is reported, unknown keys are skipped
// unexamined. From text every error carries " at line L column C".

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/json/json.hpp"

namespace tovan::conversation {

// Records from a cursor (text or memory).
json::Result<Message> decode_message(const json::Node& node);
json::Result<std::vector<Message>> decode_messages(const json::Node& node);
json::Result<MessageMetadata> decode_metadata(const json::Node& node);
// Null gives none.
json::Result<std::optional<InferenceMetadata>> decode_inference(const json::Node& node);
json::Result<std::optional<MessageUsage>> decode_message_usage(const json::Node& node);

// The "content" value of a message: older item forms rewritten, items read, texts cleaned.
json::Result<std::vector<MessageContent>> deserialize_content(const json::Node& node);
// One content item, no rewriting and no text cleaning (tool results excepted).
json::Result<MessageContent> decode_content(const json::Node& node);
// A content list read item by item, without the message's rewrite and text cleaning.
json::Result<std::vector<MessageContent>> read_content_list(const json::Node& node);

json::Result<ToolResult<CallToolRequestParams>> deserialize_tool_call(const json::Node& node);
// The result comes back with its texts cleaned.
json::Result<ToolResult<CallToolResult>> deserialize_tool_result(const json::Node& node);
json::Result<ActionRequiredData> decode_action_required(const json::Node& node);

// Convenience entry points.
json::Result<Message> message_from_json(const Json& value);
json::Result<Message> message_from_json_text(std::string_view text);
json::Result<std::vector<Message>> messages_from_json_text(std::string_view text);
json::Result<MessageMetadata> metadata_from_json_text(std::string_view text);
json::Result<std::vector<MessageContent>> parse_content_list(std::string_view text);
json::Result<MessageContent> content_from_json(const Json& value);

// "Failed to deserialize MessageContent: " followed by the item's full error text.
json::Error content_deserialize_error(const json::Error& item_error);

// The text items that cleaning changed while messages were read are logged (INFO,
// "Unicode Tags sanitized during Message deserialization") and also handed to this
// observer: the text before, the text after, and the bytes removed.
struct SanitizedText {
  std::string_view original;
  std::string_view sanitized;
  std::int64_t removed_count;
};
using SanitizeSink = std::function<void(const SanitizedText&)>;
// Replaces the process-wide sink (none at start); returns the previous one.
SanitizeSink set_sanitize_sink(SanitizeSink sink);

// Reads back the error text that the encoder writes ("<code>: <message>"), so a stored
// error keeps its code and message over any number of read and write cycles; any other
// text is an internal error (-32603) carrying the whole text.
ErrorData error_data_from_text(std::string_view text);

}  // namespace tovan::conversation
