// Message records: the message, its metadata, inference and usage records, and the
// content list with its rewrite of older item forms and its text cleaning.

#include "tovan/conversation/message_decoding.hpp"

#include <mutex>

#include "tovan/base/try.hpp"
#include "tovan/conversation/log_target.hpp"
#include "tovan/conversation/plain_reading.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/log/log.hpp"

namespace tovan::conversation {

using json::Node;
using json::ObjectReader;

namespace {

template <class T>
using R = json::Result<T>;

// The position in this list is cast straight to Role, so the order must match the enum's. The same
// holds for kCostSources and CostSource.
constexpr std::string_view kRoles[] = {"user", "assistant"};
// Content items are read from plain values, as a message's list holds them: their errors
// name a null "unit value", and only the item as a whole has a place in the text.
const json::DecodeOptions kItemOptions{.null_word = "unit value"};
constexpr std::string_view kCostSources[] = {"provider_reported", "estimated"};

// Where in the text an item that failed went wrong: the place its reading from the text
// gives (none for a value in memory).
std::optional<json::Position> failure_place(const Node& item) {
  if (!item.from_text()) return std::nullopt;
  // Items are first decoded from plain values, which have no place in the text. After a failure
  // the item is decoded a second time from its text node, just to learn the position; if that
  // reading succeeds, there is none to give.
  auto again = decode_content(item);
  return again ? std::nullopt : again.error().position();
}

R<Role> read_role(const Node& n) {
  TOVAN_TRY(auto r, json::read_unit_variant(n, kRoles));
  return static_cast<Role>(r);
}

R<CostSource> read_cost_source(const Node& n) {
  TOVAN_TRY(auto r, json::read_unit_variant(n, kCostSources));
  return static_cast<CostSource>(r);
}

// Null gives no operations, while an empty object gives an empty map. The first value that fails
// ends the reading with its error.
R<std::optional<std::map<std::string, Json>>> read_operations(const Node& n) {
  if (n.is_null()) {
    return std::optional<std::map<std::string, Json>>();
  }
  if (!n.is_object()) {
    return std::unexpected(n.invalid_type("a map"));
  }
  std::map<std::string, Json> ops;
  for (const json::Member& m : n.members()) {
    TOVAN_TRY(auto v, json::object_value(m.value));
    // If a key is repeated, its last value wins.
    ops.insert_or_assign(std::string(m.key), std::move(v));
  }
  return std::optional<std::map<std::string, Json>>(std::move(ops));
}

// Guards the sink returned by sink(), for replacing it as well as for calling it.
std::mutex sink_mutex;
SanitizeSink& sink() {
  static SanitizeSink s;
  return s;
}

void report_sanitized(const std::string& original, const std::string& sanitized) {
  // Counted in bytes, not characters: dropping one four-byte character gives 4. The signed type
  // allows a negative count if cleaning made the text longer.
  const auto removed = static_cast<std::int64_t>(original.size()) - static_cast<std::int64_t>(sanitized.size());
  TOVAN_LOG_INFO(kLogTarget, "Unicode Tags sanitized during Message deserialization",
                 {"original", original}, {"sanitized", sanitized}, {"removed_count", removed});
  // The sink runs with the lock held. It must not call set_sanitize_sink or decode content that
  // needs cleaning, because either would lock this mutex again on the same thread.
  std::lock_guard lock(sink_mutex);
  if (sink()) {
    sink()(SanitizedText{original, sanitized, removed});
  }
}

// The thinking item an older "reasoning" item stands for; none drops the item.
std::optional<Json> rewrite_reasoning(const Json& item) {
  auto text = item.find("text");
  if (text == item.end() || !text->is_string()) {
    return std::nullopt;
  }
  Json out = Json::object();
  out["type"] = "thinking";
  out["thinking"] = *text;
  out["signature"] = "";
  return out;
}

}  // namespace

// Installs a sink and returns the previous one; an empty one turns reporting off. Since calls to
// the sink hold the same lock, the old sink is no longer running when this returns.
SanitizeSink set_sanitize_sink(SanitizeSink s) {
  std::lock_guard lock(sink_mutex);
  std::swap(sink(), s);
  return s;
}

// Decodes a list of items, and the first bad item fails the whole list. Older "reasoning" items
// become thinking items or are dropped when they lack a text, and "conversationCompacted" items
// are dropped, so the result can be shorter than the input.
json::Result<std::vector<MessageContent>> deserialize_content(const Node& node) {
  if (!node.is_array()) {
    return std::unexpected(node.invalid_type("a sequence"));
  }
  std::vector<MessageContent> out;
  out.reserve(node.size());
  for (Node element : node.elements()) {
    // A placeholder, because a result needs some initial state; each path below assigns it or
    // skips the element.
    R<MessageContent> item = std::unexpected(json::Error(""));
    const Json& value = element.value();
    const Json* type = nullptr;
    if (value.is_object()) {
      // An element that is no object, or whose type is no string, leaves type null and goes to
      // decode_content, which reports what is wrong with it.
      if (auto it = value.find("type"); it != value.end() && it->is_string()) {
        type = &*it;
      }
    }
    if (type != nullptr && type->get_ref<const std::string&>() == "reasoning") {
      auto rewritten = rewrite_reasoning(value);
      if (!rewritten) {
        continue;
      }
      item = decode_content(Node(*rewritten, &kItemOptions));
    } else if (type != nullptr && type->get_ref<const std::string&>() == "conversationCompacted") {
      continue;
    } else {
      item = decode_content(Node(value, &kItemOptions));
    }
    if (!item) {
      // The message comes from the plain reading and the position from the text, joined into one
      // error.
      return std::unexpected(content_deserialize_error(json::Error(item.error().message(), failure_place(element))));
    }
    if (auto* text = std::get_if<TextContent>(&*item)) {
      std::string cleaned = sanitize_unicode_text(text->text);
      // A report is made only when cleaning changed something. It must come before the assignment,
      // which overwrites the original text.
      if (cleaned != text->text) {
        report_sanitized(text->text, cleaned);
        text->text = std::move(cleaned);
      }
    }
    out.push_back(std::move(*item));
  }
  return out;
}

namespace {

// The single reads are not checked here; whether the record is valid comes out of finish, so
// nothing may use m before that.
R<InferenceMetadata> read_inference(const Node& node) {
  ObjectReader r(node, "struct InferenceMetadata");
  InferenceMetadata m;
  m.provider = r.required<std::string>("provider");
  m.requested_model = r.required<std::string>("requestedModel");
  m.resolved_model = r.optional<std::string>("resolvedModel");
  // An absent key takes the default given here, and a null is left to the decoder for optional
  // values.
  m.provider_session_id = r.defaulted("providerSessionId", std::optional<std::string>(),
                                      &json::Codec<std::optional<std::string>>::decode);
  return r.finish(std::move(m));
}

}  // namespace

// Accepts null as no record. decode_metadata reads the same record through read_inference, leaving
// absence to its ObjectReader.
json::Result<std::optional<InferenceMetadata>> decode_inference(const Node& node) {
  if (node.is_null()) {
    return std::optional<InferenceMetadata>();
  }
  TOVAN_TRY(auto m, read_inference(node));
  return std::optional<InferenceMetadata>(std::move(m));
}

// Null gives no usage, which is different from an object whose counts are absent.
json::Result<std::optional<MessageUsage>> decode_message_usage(const Node& node) {
  if (node.is_null()) {
    return std::optional<MessageUsage>();
  }
  ObjectReader r(node, "struct MessageUsage");
  MessageUsage u;
  u.input_tokens = r.optional<std::int32_t>("inputTokens");
  u.output_tokens = r.optional<std::int32_t>("outputTokens");
  u.total_tokens = r.optional<std::int32_t>("totalTokens");
  u.cache_read_tokens = r.optional<std::int32_t>("cacheReadTokens");
  u.cache_write_tokens = r.optional<std::int32_t>("cacheWriteTokens");
  u.cost = r.optional<double>("cost");
  u.cost_source = r.optional("costSource", read_cost_source);
  u.elapsed_ms = r.optional<std::uint64_t>("elapsedMs");
  u.time_to_first_token_ms = r.optional<std::uint64_t>("timeToFirstTokenMs");
  u.is_compaction = r.defaulted<bool>("isCompaction", false);
  // finish is called without a value because the record still has to be wrapped in an optional; an
  // error returns from here.
  TOVAN_TRY_VOID(r.finish());
  return std::optional<MessageUsage>(std::move(u));
}

json::Result<MessageMetadata> decode_metadata(const Node& node) {
  ObjectReader r(node, "struct MessageMetadata");
  MessageMetadata m;
  // The two visibility flags have no default, so metadata without them is an error. The fields
  // from outputTokenLimitReached on fall back to a default when absent.
  m.user_visible = r.required<bool>("userVisible");
  m.agent_visible = r.required<bool>("agentVisible");
  m.inference = r.optional("inference", read_inference);
  m.output_token_limit_reached = r.defaulted<bool>("outputTokenLimitReached", false);
  m.steer = r.defaulted<bool>("steer", false);
  m.turn_context = r.defaulted<bool>("turnContext", false);
  // The default covers an absent key and decode_message_usage covers null; both end as no usage.
  // The operations work the same way.
  m.usage = r.defaulted("usage", std::optional<MessageUsage>(), decode_message_usage);
  m.operations = r.defaulted("operations", std::optional<std::map<std::string, Json>>(), read_operations);
  return r.finish(std::move(m));
}

// Role, time, content and metadata must be present; a missing id is accepted and left unset.
// Content goes through deserialize_content, so old forms are rewritten and texts cleaned on the
// way.
json::Result<Message> decode_message(const Node& node) {
  ObjectReader r(node, "struct Message");
  Message m;
  m.id = r.optional<std::string>("id");
  m.role = r.required("role", read_role);
  m.created = r.required<std::int64_t>("created");
  m.content = r.required("content", deserialize_content);
  m.metadata = r.required("metadata", decode_metadata);
  return r.finish(std::move(m));
}

json::Result<std::vector<Message>> decode_messages(const Node& node) { return json::decode_list(node, decode_message); }

json::Result<Message> message_from_json(const Json& value) { return decode_message(Node(value)); }

json::Result<Message> message_from_json_text(std::string_view text) {
  return json::from_text_with(text, decode_message);
}

json::Result<std::vector<Message>> messages_from_json_text(std::string_view text) {
  return json::from_text_with(text, decode_messages);
}

// The plain reader is tried first. When it returns nothing, the general reading decides and
// supplies the error, if there is one.
json::Result<MessageMetadata> metadata_from_json_text(std::string_view text) {
  if (auto plain = read_plain_metadata(text)) return std::move(*plain);
  return json::from_text_with(text, decode_metadata);
}

json::Result<std::vector<MessageContent>> parse_content_list(std::string_view text) {
  // The lists the program writes are read straight into their items; the strict reading
  // below takes every other text and gives its errors.
  if (auto plain = read_plain_content_list(text)) return std::move(*plain);
  json::ParseOptions options;
  // Text after the JSON value does not fail the parse at once. It is kept in the document and
  // looked at after the items are read.
  options.defer_trailing = true;
  TOVAN_TRY(auto doc, json::Document::parse(text, options));
  // A long text moves from the parsed value into its item instead of being copied: a
  // stored prompt or tool output may be tens of megabytes. The document is this call's
  // own, and only the texts' contents change, never the values' places.
  constexpr std::size_t kMovedFrom = 64 * 1024;
  auto& value = const_cast<Json&>(doc.value());
  std::vector<std::pair<std::size_t, std::string>> moved;
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      Json& item = value[i];
      if (!item.is_object()) continue;
      const auto type = item.find("type");
      const auto found = item.find("text");
      // A type that is no string simply compares unequal to "text". The limit is inclusive: a text
      // of 65536 bytes is moved, one of 65535 is left to be copied.
      if (type == item.end() || *type != "text" || found == item.end() || !found->is_string() ||
          found->get_ref<const std::string&>().size() < kMovedFrom) {
        continue;
      }
      // The value gets a fresh string right after the move, so the item still has a text of the
      // right type when it is read below.
      moved.emplace_back(i, std::move(found->get_ref<std::string&>()));
      *found = std::string();
    }
  }
  auto items = read_content_list(doc.root());
  // Errors have an order: a bad item is reported ahead of stray text after the list, and the stray
  // text counts only when the items were read without error.
  if (items && doc.trailing()) return std::unexpected(*doc.trailing());
  if (!items) return items;
  for (auto& [index, moved_text] : moved) {
    if (auto* item = std::get_if<TextContent>(&(*items)[index])) item->text = std::move(moved_text);
  }
  return items;
}

// Uses the list's item options, so a null is named as it would be inside a list. The error is the
// plain decoding error, without the wrapping that deserialize_content adds.
json::Result<MessageContent> content_from_json(const Json& value) { return decode_content(Node(value, &kItemOptions)); }

}  // namespace tovan::conversation
