/*
 * Turns conversation messages into session update chunks and maps certain content to an Error. A
 * content item goes through chunk_item, which picks the chunk kind and JSON content or gives none,
 * and then through content_chunk_with_meta, which adds facts about the message under "tovan" in
 * _meta. The output limit fallback relies on one shared text: apply_output_limit_fallback puts it
 * into an empty reply, and is_fallback_content recognises it by comparison.
 */
#include "tovan/acp_protocol/message_payloads.hpp"

namespace tovan::acp_protocol {

namespace {

using conversation::Role;

// Only created is written every time. The flags appear only when true, so a reader must take a
// missing flag as false.
Json message_meta(const Message& message, bool steer) {
  Json out = Json::object();
  out["created"] = message.created;
  if (message.id) out["messageId"] = *message.id;
  if (steer) out["steer"] = true;
  if (message.metadata.output_token_limit_reached) out["outputTokenLimitReached"] = true;
  if (is_fallback_content(message)) out["fallbackContent"] = true;
  return out;
}

// Any role other than User counts as the agent.
std::string_view role_chunk_kind(const Message& message) {
  return message.role == Role::User ? "user_message_chunk" : "agent_message_chunk";
}

Json text_item(std::string text) {
  Json out = Json::object();
  out["type"] = "text";
  out["text"] = std::move(text);
  return out;
}

Json role_name(Role role) { return role == Role::User ? "user" : "assistant"; }

}  // namespace

// Merges into what is there: {"tovan":{"a":1}} keeps "a" and gains "created", while a key that
// both sides have takes the message's value. A meta or "tovan" that is not an object is replaced
// whole, since it cannot be indexed by key.
void insert_message_meta(Json& meta, const Message& message, bool steer) {
  Json fresh = message_meta(message, steer);
  if (!meta.is_object()) meta = Json::object();
  auto it = meta.find("tovan");
  if (it == meta.end() || !it->is_object()) {
    meta["tovan"] = std::move(fresh);
    return;
  }
  for (auto& [key, value] : fresh.items()) (*it)[key] = std::move(value);
}

// The match needs exactly one item with exactly the fallback text, so a reply with a second item
// is not marked.
bool is_fallback_content(const Message& message) {
  if (message.role != Role::Assistant || !message.metadata.output_token_limit_reached) return false;
  if (message.content.size() != 1) return false;
  const auto* text = std::get_if<conversation::TextContent>(&message.content.front());
  return text && text->text == kOutputLimitFallbackText;
}

// Call this before building the message's meta: while the content is still empty,
// is_fallback_content gives false and the flag is left out. A second call changes nothing, because
// the content is no longer empty.
void apply_output_limit_fallback(Message& message) {
  if (message.role == Role::Assistant && message.content.empty() && message.metadata.output_token_limit_reached) {
    message.content.push_back(conversation::text_content(std::string(kOutputLimitFallbackText)));
  }
}

// None means the item has no chunk form, and the caller has to skip it. Thoughts and errors have a
// fixed kind, whatever the role of the message.
std::optional<ChunkItem> chunk_item(const MessageContent& item, const Message& message) {
  if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
    return ChunkItem{role_chunk_kind(message), text_item(text->text)};
  }
  if (const auto* image = std::get_if<conversation::ImageContent>(&item)) {
    Json out = Json::object();
    out["type"] = "image";
    out["data"] = image->data;
    out["mimeType"] = image->mime_type;
    // The audience is the only annotation passed on; without one the "annotations" key is left
    // out.
    if (image->annotations && image->annotations->audience) {
      Json audience = Json::array();
      for (Role r : *image->annotations->audience) audience.push_back(role_name(r));
      out["annotations"] = Json{{"audience", std::move(audience)}};
    }
    return ChunkItem{role_chunk_kind(message), std::move(out)};
  }
  if (const auto* thinking = std::get_if<conversation::ThinkingContent>(&item)) {
    return ChunkItem{"agent_thought_chunk", text_item(thinking->thinking)};
  }
  if (const auto* error = std::get_if<conversation::ErrorContent>(&item)) {
    return ChunkItem{"agent_message_chunk", text_item(error->message)};
  }
  return std::nullopt;
}

Json content_chunk_with_meta(const ChunkItem& item, const Message& message) {
  Json out = Json::object();
  out["sessionUpdate"] = item.kind;
  out["content"] = item.content;
  Json meta = Json::object();
  insert_message_meta(meta, message, message.metadata.steer);
  out["_meta"] = std::move(meta);
  // The id goes out twice, here and inside the "tovan" meta.
  if (message.id) out["messageId"] = *message.id;
  return out;
}

// Both credit cases use the internal_error code, so data.reason is what tells them from other
// internal errors. Other notifications and error kinds give none.
std::optional<acp_protocol::Error> turn_error_from_content(const MessageContent& item) {
  using conversation::ErrorContentKind;
  if (const auto* n = std::get_if<conversation::SystemNotificationContent>(&item)) {
    if (n->notification_type != conversation::SystemNotificationType::CreditsExhausted) return std::nullopt;
    Json data = Json::object();
    data["reason"] = "credits_exhausted";
    if (n->data && n->data->is_object()) {
      auto url = n->data->find("top_up_url");
      // A link that is missing or not a string is left out, and the error is still returned.
      if (url != n->data->end() && url->is_string()) data["url"] = *url;
    }
    return acp_protocol::Error{acp_protocol::error_code::internal_error, n->msg, std::move(data)};
  }
  if (const auto* e = std::get_if<conversation::ErrorContent>(&item)) {
    if (e->kind == ErrorContentKind::Authentication) return acp_protocol::auth_required();
    if (e->kind == ErrorContentKind::CreditsExhausted) {
      return acp_protocol::Error{acp_protocol::error_code::internal_error, e->message, Json{{"reason", "credits_exhausted"}}};
    }
  }
  return std::nullopt;
}

}  // namespace tovan::acp_protocol
