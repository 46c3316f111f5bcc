#pragma once
// How one message of a turn looks to the ACP client: the message meta every payload of
// the message carries (under "_meta"."tovan"), the chunk payloads of its text, image,
// thinking and error items, the fallback text of an empty reply cut off by the
// output-token limit, and the items that end the turn with an error instead.

#include <optional>
#include <string_view>

#include <tovan/acp_protocol/errors.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::acp_protocol {

using conversation::Message;
using conversation::MessageContent;

inline constexpr std::string_view kOutputLimitFallbackText =
    "Response stopped because the model reached its output-token limit.";

// Writes the message's meta into `meta`'s "tovan" object (made, or replacing a value
// that is no object); keys already there stay, the message's own are overwritten in
// place. "steer" is written only when `steer` is true.
void insert_message_meta(Json& meta, const Message& message, bool steer);

// An assistant message cut off by the output-token limit whose only item is the
// fallback text.
[[nodiscard]] bool is_fallback_content(const Message& message);

// Gives an empty assistant message cut off by the output-token limit the fallback text.
void apply_output_limit_fallback(Message& message);

// The ACP content item of a text, image, thinking or error item and the update kind
// that carries it; nothing for other kinds.
struct ChunkItem {
  std::string_view kind;  // "user_message_chunk", "agent_message_chunk", "agent_thought_chunk"
  Json content;
};
[[nodiscard]] std::optional<ChunkItem> chunk_item(const MessageContent& item, const Message& message);

// The update {"sessionUpdate": kind, "content", "_meta" (the message meta), "messageId"
// (when the message has an id)}.
[[nodiscard]] Json content_chunk_with_meta(const ChunkItem& item, const Message& message);

// The error that ends the turn for this item: credits exhausted (notification or error
// item) or an authentication failure; nothing for every other item.
[[nodiscard]] std::optional<acp_protocol::Error> turn_error_from_content(const MessageContent& item);

}  // namespace tovan::acp_protocol
