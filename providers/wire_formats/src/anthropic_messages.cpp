/*
 * Builds the message list of an Anthropic request from the conversation. format_messages decides
 * once per message whether its thinking may go back, converts the content item by item, drops
 * messages left without blocks and then puts cache markers on the finished list. Content that has
 * no block form here becomes a short text note or is left out, so a conversion never fails. The
 * helpers keep no state between calls.
 */
#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/wire_formats/tools.hpp"

namespace tovan::wire_formats::anthropic {

using namespace tovan::conversation;

namespace {

bool blank(std::string_view text) { return base::trim_whitespace(text).empty(); }

// Thinking goes back only to the model that wrote it. A message without inference data, or with
// both model names empty, counts as replayable; otherwise either the requested or the resolved
// name must equal replay_model.
bool may_replay_thinking(const Message& m, const MessageFormatOptions& o) {
  if (o.strip_thinking || o.thinking_off) return false;
  const auto& inference = m.metadata.inference;
  if (!inference) return true;
  const std::string resolved = inference->resolved_model.value_or("");
  if (inference->requested_model.empty() && resolved.empty()) return true;
  return inference->requested_model == o.replay_model || resolved == o.replay_model;
}

Json text_block(std::string text) {
  Json b = Json::object();
  b["type"] = "text";
  b["text"] = std::move(text);
  return b;
}

// Leaves a visible trace in place of the file, such as [document "a.doc" (application/msword) not
// sent: ...]; the quoted name is omitted when there is none.
Json unsent_document(const DocumentContent& doc, std::string_view reason) {
  if (doc.name) return text_block(fmt::format("[document \"{}\" ({}) not sent: {}]", *doc.name, doc.mime_type, reason));
  return text_block(fmt::format("[document ({}) not sent: {}]", doc.mime_type, reason));
}

// The match is exact, so "image/svg+xml" and "image/PNG" both fail it.
bool image_type(std::string_view mime) {
  return mime == "image/png" || mime == "image/gif" || mime == "image/jpeg" || mime == "image/webp";
}

Json base64_block(const char* type, std::string_view media_type, std::string_view data) {
  Json b = Json::object();
  b["type"] = type;
  Json source = Json::object();
  source["type"] = "base64";
  source["media_type"] = media_type;
  source["data"] = data;
  b["source"] = std::move(source);
  return b;
}

// Gathers the result in two forms at once and picks one at the end: a block array if an image or
// PDF was taken in, else a single string.
Json tool_result_content(const CallToolResult& result) {
  std::vector<std::string> texts;
  std::vector<Json> blocks;
  bool rich = false;
  auto add_text = [&](std::string text) {
    // Empty text gets no block but still counts as a line of the joined form: "a", "", "b" gives
    // "a\n\nb". The block takes a copy because the next line moves the text away.
    if (!text.empty()) blocks.push_back(text_block(text));
    texts.push_back(std::move(text));
  };
  for (const auto& item : result.content) {
    if (const auto* t = std::get_if<TextContent>(&item)) {
      add_text(t->text);
    } else if (const auto* img = std::get_if<ImageContent>(&item)) {
      if (image_type(img->mime_type)) {
        blocks.push_back(image_to_content_part(*img, true));
        rich = true;
      } else {
        add_text("[Image: " + img->mime_type + "]");
      }
    } else if (const auto* res = std::get_if<EmbeddedResource>(&item)) {
      const auto* blob = std::get_if<BlobResourceContents>(&res->resource);
      const std::string mime = blob != nullptr ? blob->mime_type.value_or("") : std::string();
      if (blob != nullptr && mime == "application/pdf") {
        blocks.push_back(base64_block("document", mime, blob->blob));
        rich = true;
      } else if (blob != nullptr && image_type(mime)) {
        blocks.push_back(base64_block("image", mime, blob->blob));
        rich = true;
      } else {
        std::string text = resource_to_text(*res);
        if (!text.empty()) add_text(std::move(text));
      }
    }
  }
  if (rich) return Json(std::move(blocks));
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  // A result without content yields an empty string.
  return joined;
}

std::optional<Json> convert_item(const MessageContent& item, bool user, bool replay, const MessageFormatOptions& o) {
  if (const auto* t = std::get_if<TextContent>(&item)) {
    if (blank(t->text)) return std::nullopt;
    return text_block(t->text);
  }
  if (const auto* img = std::get_if<ImageContent>(&item)) return image_to_content_part(*img, true);
  if (const auto* doc = std::get_if<DocumentContent>(&item)) {
    if (!user) return unsent_document(*doc, "documents can only be sent in user messages");
    if (doc->mime_type == "application/pdf") return document_to_content_part(*doc, true);
    return unsent_document(*doc, "only application/pdf documents can be sent to this provider");
  }
  if (const auto* req = std::get_if<ToolRequest>(&item)) {
    Json b = Json::object();
    b["type"] = "tool_use";
    b["id"] = req->id;
    // A call that could not be read still goes out under its id with a placeholder name, so the
    // tool_result carrying that id keeps its tool_use.
    if (req->tool_call) {
      b["name"] = req->tool_call->name;
      b["input"] = req->tool_call->arguments.value_or(Json::object());
    } else {
      b["name"] = "unparseable_tool_call";
      b["input"] = Json::object();
    }
    return b;
  }
  if (const auto* res = std::get_if<ToolResponse>(&item)) {
    Json b = Json::object();
    b["type"] = "tool_result";
    b["tool_use_id"] = res->id;
    if (res->tool_result) {
      b["content"] = tool_result_content(*res->tool_result);
    } else {
      b["content"] = "Error: " + error_data_text(res->tool_result.error());
      b["is_error"] = true;
    }
    return b;
  }
  if (const auto* th = std::get_if<ThinkingContent>(&item)) {
    if (!replay) return std::nullopt;
    // Unsigned thinking passes only when preserve_any_thinking is set and the text is not empty;
    // the block then has no "signature" key.
    if (th->signature.empty() && !(o.preserve_any_thinking && !th->thinking.empty())) return std::nullopt;
    Json b = Json::object();
    b["type"] = "thinking";
    b["thinking"] = th->thinking;
    if (!th->signature.empty()) b["signature"] = th->signature;
    return b;
  }
  if (const auto* red = std::get_if<RedactedThinkingContent>(&item)) {
    if (!replay) return std::nullopt;
    Json b = Json::object();
    b["type"] = "redacted_thinking";
    b["data"] = red->data;
    return b;
  }
  return std::nullopt;
}

}  // namespace

Json cache_control(std::optional<CacheTtl> ttl) {
  Json marker = Json::object();
  marker["type"] = "ephemeral";
  // An absent ttl compares unequal, so the marker then holds only its type.
  if (ttl == CacheTtl::OneHour) marker["ttl"] = "1h";
  return marker;
}

std::vector<Json> format_messages(const std::vector<Message>& messages, const MessageFormatOptions& options) {
  std::vector<Json> out;
  out.reserve(messages.size());
  for (const Message& m : messages) {
    const bool user = m.role == Role::User;
    const bool replay = may_replay_thinking(m, options);
    Json blocks = Json::array();
    for (const auto& item : m.content) {
      if (auto b = convert_item(item, user, replay, options)) blocks.push_back(std::move(*b));
    }
    // Happens, for example, when a message held only blank text or thinking that may not be
    // replayed.
    if (blocks.empty()) continue;
    Json msg = Json::object();
    msg["role"] = user ? "user" : "assistant";
    msg["content"] = std::move(blocks);
    out.push_back(std::move(msg));
  }
  // Keeps the list from being empty when nothing survived conversion.
  if (out.empty()) {
    Json msg = Json::object();
    msg["role"] = "user";
    msg["content"] = Json::array({text_block("Ignore")});
    out.push_back(std::move(msg));
  }
  if (!options.disable_prompt_cache) {
    // Walks from the end and marks the last block of the two latest user messages: with user,
    // assistant, user, assistant, user, the fifth and third are marked. A marker caches the prompt
    // up to its block, so it must sit on the final one.
    int marked = 0;
    for (auto it = out.rbegin(); it != out.rend() && marked < 2; ++it) {
      Json& content = (*it)["content"];
      if ((*it)["role"] != "user" || !content.is_array() || content.empty() || !content.back().is_object()) continue;
      content.back()["cache_control"] = cache_control(options.cache_ttl);
      ++marked;
    }
  }
  return out;
}

}  // namespace tovan::wire_formats::anthropic
