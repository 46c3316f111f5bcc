/*
 * Turns conversation messages into the JSON of session updates, and some content items into turn
 * errors. An item first becomes a chunk with a kind and a content, which is then wrapped with the
 * message's metadata. The output-limit fallback has to be applied before that, since an empty
 * message has no item to make a chunk from; the metadata step later recognises the text it put in.
 */
#include "tovan/acp/message_payloads.hpp"

namespace tovan::acp::server {

namespace {

using conversation::Role;

// The flags are written only when true, so a missing key means false.
Value message_meta(const Message& message, bool steer) {
  Value out = Value::object();
  out["created"] = message.created;
  if (message.id) out["messageId"] = *message.id;
  if (steer) out["steer"] = true;
  if (message.metadata.output_token_limit_reached) out["outputTokenLimitReached"] = true;
  if (is_fallback_content(message)) out["fallbackContent"] = true;
  return out;
}

std::string_view role_chunk_kind(const Message& message) {
  return message.role == Role::User ? "user_message_chunk" : "agent_message_chunk";
}

Value text_item(std::string text) {
  Value out = Value::object();
  out["type"] = "text";
  out["text"] = std::move(text);
  return out;
}

Value role_name(Role role) { return role == Role::User ? "user" : "assistant"; }

}  // namespace

// Merges instead of replacing: with created 5, {"tovan":{"a":1}} becomes
// {"tovan":{"a":1,"created":5}}. Keys with the same name take the message's value, and a meta or
// "tovan" that is no object is replaced.
void insert_message_meta(Value& meta, const Message& message, bool steer) {
  Value fresh = message_meta(message, steer);
  if (!meta.is_object()) meta = Value::object();
  auto it = meta.find("tovan");
  if (it == meta.end() || !it->is_object()) {
    meta["tovan"] = std::move(fresh);
    return;
  }
  for (auto& [key, value] : fresh.items()) (*it)[key] = std::move(value);
}

// Recognised by exact text, so it must be compared with the same constant that
// apply_output_limit_fallback inserts. That function fills only empty messages, hence the test for
// a single item.
bool is_fallback_content(const Message& message) {
  if (message.role != Role::Assistant || !message.metadata.output_token_limit_reached) return false;
  if (message.content.size() != 1) return false;
  const auto* text = std::get_if<conversation::TextContent>(&message.content.front());
  return text && text->text == kOutputLimitFallbackText;
}

// Calling it twice is harmless: after the first call the content is no longer empty.
void apply_output_limit_fallback(Message& message) {
  if (message.role == Role::Assistant && message.content.empty() && message.metadata.output_token_limit_reached) {
    message.content.push_back(conversation::text_content(std::string(kOutputLimitFallbackText)));
  }
}

std::optional<ChunkItem> chunk_item(const MessageContent& item, const Message& message) {
  if (const auto* text = std::get_if<conversation::TextContent>(&item)) {
    return ChunkItem{role_chunk_kind(message), text_item(text->text)};
  }
  if (const auto* image = std::get_if<conversation::ImageContent>(&item)) {
    Value out = Value::object();
    out["type"] = "image";
    out["data"] = image->data;
    out["mimeType"] = image->mime_type;
    // An empty audience list is still sent as an empty array; without an audience the key is left
    // out.
    if (image->annotations && image->annotations->audience) {
      Value audience = Value::array();
      for (Role r : *image->annotations->audience) audience.push_back(role_name(r));
      out["annotations"] = Value{{"audience", std::move(audience)}};
    }
    return ChunkItem{role_chunk_kind(message), std::move(out)};
  }
  if (const auto* thinking = std::get_if<conversation::ThinkingContent>(&item)) {
    return ChunkItem{"agent_thought_chunk", text_item(thinking->thinking)};
  }
  // Errors go out as agent text whatever the message's role, unlike text and images, which follow
  // it.
  if (const auto* error = std::get_if<conversation::ErrorContent>(&item)) {
    return ChunkItem{"agent_message_chunk", text_item(error->message)};
  }
  // Tool requests and responses end up here; a replay tries them as tool calls once it gets none.
  return std::nullopt;
}

// A message id appears twice in the result, at the top level and inside the metadata.
Value content_chunk_with_meta(const ChunkItem& item, const Message& message) {
  Value out = Value::object();
  out["sessionUpdate"] = item.kind;
  out["content"] = item.content;
  Value meta = Value::object();
  insert_message_meta(meta, message, message.metadata.steer);
  out["_meta"] = std::move(meta);
  if (message.id) out["messageId"] = *message.id;
  return out;
}

// Only exhausted credits and failed authentication become a turn error; other notifications and
// errors give none.
std::optional<Error> turn_error_from_content(const MessageContent& item) {
  using conversation::ErrorContentKind;
  if (const auto* n = std::get_if<conversation::SystemNotificationContent>(&item)) {
    if (n->notification_type != conversation::SystemNotificationType::CreditsExhausted) return std::nullopt;
    Value data = Value::object();
    data["reason"] = "credits_exhausted";
    if (n->data && n->data->is_object()) {
      // The link is optional: a missing one, or one that is not a string, is left out and the
      // error is still returned.
      auto url = n->data->find("top_up_url");
      if (url != n->data->end() && url->is_string()) data["url"] = *url;
    }
    return Error{error_code::internal_error, n->msg, std::move(data)};
  }
  if (const auto* e = std::get_if<conversation::ErrorContent>(&item)) {
    // The item's own message is not passed on in this case.
    if (e->kind == ErrorContentKind::Authentication) return auth_required();
    if (e->kind == ErrorContentKind::CreditsExhausted) {
      return Error{error_code::internal_error, e->message, Value{{"reason", "credits_exhausted"}}};
    }
  }
  return std::nullopt;
}

}  // namespace tovan::acp::server
