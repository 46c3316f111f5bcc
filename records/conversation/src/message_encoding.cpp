/*
 * Turns messages, their content items and their metadata into JSON values, and some of those into
 * JSON text. Control runs from the outside in: a message encodes its content list and its
 * metadata, each item picks its members by its variant alternative, and tool calls and results
 * share one success-or-error wrapper. A FloatForm is handed down to the few places that write
 * floating-point members, so one choice governs the whole tree. Unset optionals add no key in some
 * objects and are written as null in others, so the two cases must be kept apart. Long message
 * texts skip the JSON value and are spliced into the finished text.
 */
#include "tovan/conversation/message_encoding.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "tovan/base/text.hpp"
#include "tovan/json/sized_dump.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/json/value_ops.hpp"

namespace tovan::conversation {

const char* role_text(Role role) { return role == Role::User ? "user" : "assistant"; }

const char* cost_source_text(CostSource source) {
  return source == CostSource::ProviderReported ? "provider_reported" : "estimated";
}

const char* permission_text(Permission permission) {
  switch (permission) {
    case Permission::AlwaysAllow: return "always_allow";
    case Permission::AllowOnce: return "allow_once";
    case Permission::Cancel: return "cancel";
    case Permission::DenyOnce: return "deny_once";
    case Permission::AlwaysDeny: return "always_deny";
  }
  // Reached only by a value that matches no case, such as an integer cast to the enum. With no
  // default in the switch, compilers that check switches can still point out an enumerator that
  // was added without a case.
  return "cancel";
}

const char* elicitation_action_text(ElicitationAction action) {
  switch (action) {
    case ElicitationAction::Accept: return "accept";
    case ElicitationAction::Decline: return "decline";
    case ElicitationAction::Cancel: return "cancel";
  }
  return "cancel";
}

const char* notification_type_text(SystemNotificationType type) {
  switch (type) {
    case SystemNotificationType::ThinkingMessage: return "thinkingMessage";
    case SystemNotificationType::ProgressMessage: return "progressMessage";
    case SystemNotificationType::InlineMessage: return "inlineMessage";
    case SystemNotificationType::CreditsExhausted: return "creditsExhausted";
  }
  return "inlineMessage";
}

const char* error_kind_text(ErrorContentKind kind) {
  switch (kind) {
    case ErrorContentKind::Authentication: return "authentication";
    case ErrorContentKind::ContextLengthExceeded: return "contextLengthExceeded";
    case ErrorContentKind::CreditsExhausted: return "creditsExhausted";
    case ErrorContentKind::Other: return "other";
  }
  return "other";
}

// Looks the tag up by the variant's index, so the table must list the tags in the order in which
// MessageContent declares its alternatives: index 0 gives "text" and index 3 gives "toolRequest".
// An alternative added or moved in the variant needs the same change here, or items are written
// under a neighbour's tag.
const char* content_tag(const MessageContent& item) {
  static constexpr const char* tags[] = {"text",         "image",    "document",         "toolRequest",
                                         "toolResponse", "toolConfirmationRequest",    "actionRequired",
                                         "thinking",     "redactedThinking", "systemNotification", "error"};
  return tags[item.index()];
}

namespace {

// JSON has no NaN or infinity, so a non-finite number becomes null unless the form is
// ShortestKeepNonFinite, which passes it on in the value.
Json number_or_null(double value, FloatForm form) {
  if (!std::isfinite(value) && form != FloatForm::ShortestKeepNonFinite) {
    return nullptr;
  }
  return value;
}

// Here the form matters for finite values too. Widening 0.1f to double shows its binary value,
// about 0.10000000149, so a finite priority is widened only for FloatForm::Widened and goes
// through shortest_f32 otherwise.
Json priority_value(float value, FloatForm form) {
  if (!std::isfinite(value)) {
    if (form == FloatForm::ShortestKeepNonFinite) {
      return static_cast<double>(value);
    }
    return nullptr;
  }
  if (form == FloatForm::Widened) {
    return static_cast<double>(value);
  }
  return json::shortest_f32(value);
}

void put_meta_annotations(Json& obj, const std::optional<Json>& meta, const std::optional<Annotations>& annotations,
                          FloatForm form) {
  json::put_present(obj, "_meta", meta);
  // The test is on the optional, not on its contents: annotations that are present with none of
  // their members set still write an object.
  if (annotations) {
    obj["annotations"] = encode_annotations(*annotations, form);
  }
}

Json encode_resource(const ResourceContents& resource) {
  Json obj = Json::object();
  std::visit(
      [&](const auto& r) {
        obj["uri"] = r.uri;
        json::put_present(obj, "mimeType", r.mime_type);
        // A resource carries no type member; the presence of text or blob is what tells the two
        // kinds apart.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, TextResourceContents>) {
          obj["text"] = r.text;
        } else {
          obj["blob"] = r.blob;
        }
        json::put_present(obj, "_meta", r.meta);
      },
      resource);
  return obj;
}

Json encode_icon(const Icon& icon) {
  Json obj = Json::object();
  obj["src"] = icon.src;
  json::put_present(obj, "mimeType", icon.mime_type);
  if (icon.sizes) {
    obj["sizes"] = *icon.sizes;
  }
  if (icon.theme) {
    obj["theme"] = *icon.theme == IconTheme::Light ? "light" : "dark";
  }
  return obj;
}

Json encode_call_params(const CallToolRequestParams& call) {
  Json obj = Json::object();
  json::put_present(obj, "_meta", call.meta);
  obj["name"] = call.name;
  json::put_present(obj, "arguments", call.arguments);
  // A present but empty map is written as {}, which keeps it distinct from an unset one, which
  // adds no key.
  if (call.input_responses) {
    Json responses = Json::object();
    for (const auto& [k, v] : *call.input_responses) {
      responses[k] = v;
    }
    obj["inputResponses"] = std::move(responses);
  }
  json::put_present(obj, "requestState", call.request_state);
  return obj;
}

// The content key is written even for an empty list, as []. isError follows its optional instead:
// a stored false is written as false, and an unset flag adds no key.
Json encode_call_result(const CallToolResult& result, FloatForm form) {
  Json obj = Json::object();
  json::put_present(obj, "resultType", result.result_type);
  Json content = Json::array();
  for (const auto& item : result.content) {
    content.push_back(encode_mcp_content(item, form));
  }
  obj["content"] = std::move(content);
  json::put_present(obj, "structuredContent", result.structured_content);
  if (result.is_error) {
    obj["isError"] = *result.is_error;
  }
  json::put_present(obj, "_meta", result.meta);
  return obj;
}

// Lets a reader branch on status: success comes with value, error comes with error. The encoder
// passed in runs only on success, since a failed outcome has no value to dereference. Of a
// failure, just what error_data_text returns is kept.
template <class T, class F>
Json encode_outcome(const ToolResult<T>& outcome, F&& encode_value) {
  Json obj = Json::object();
  if (outcome) {
    obj["status"] = "success";
    obj["value"] = encode_value(*outcome);
  } else {
    obj["status"] = "error";
    obj["error"] = error_data_text(outcome.error());
  }
  return obj;
}

}  // namespace

Json encode_annotations(const Annotations& annotations, FloatForm form) {
  Json obj = Json::object();
  if (annotations.audience) {
    Json audience = Json::array();
    for (Role r : *annotations.audience) {
      audience.push_back(role_text(r));
    }
    obj["audience"] = std::move(audience);
  }
  if (annotations.priority) {
    obj["priority"] = priority_value(*annotations.priority, form);
  }
  json::put_present(obj, "lastModified", annotations.last_modified);
  return obj;
}

// The branch is chosen at compile time for each alternative, and the last one takes whatever the
// others do not name, here the resource link. A new alternative in McpContent would land there and
// either fail to compile or be written as a link, so it needs a branch of its own.
Json encode_mcp_content(const McpContent& item, FloatForm form) {
  Json obj = Json::object();
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TextContent>) {
          obj["type"] = "text";
          obj["text"] = c.text;
        } else if constexpr (std::is_same_v<T, ImageContent> || std::is_same_v<T, AudioContent>) {
          obj["type"] = std::is_same_v<T, ImageContent> ? "image" : "audio";
          obj["data"] = c.data;
          obj["mimeType"] = c.mime_type;
        } else if constexpr (std::is_same_v<T, EmbeddedResource>) {
          obj["type"] = "resource";
          obj["resource"] = encode_resource(c.resource);
        } else {
          obj["type"] = "resource_link";
          obj["uri"] = c.uri;
          obj["name"] = c.name;
          json::put_present(obj, "title", c.title);
          json::put_present(obj, "description", c.description);
          json::put_present(obj, "mimeType", c.mime_type);
          if (c.size) {
            obj["size"] = *c.size;
          }
          if (c.icons) {
            Json icons = Json::array();
            for (const auto& icon : *c.icons) {
              icons.push_back(encode_icon(icon));
            }
            obj["icons"] = std::move(icons);
          }
        }
        // Shared by all the branches, so each type in McpContent must have meta and annotations
        // members.
        put_meta_annotations(obj, c.meta, c.annotations, form);
      },
      item);
  return obj;
}

// Takes no FloatForm because encode_call_params converts no floating-point member; numbers inside
// the arguments are JSON already.
Json encode_tool_call(const ToolResult<CallToolRequestParams>& call) {
  return encode_outcome(call, [](const CallToolRequestParams& p) { return encode_call_params(p); });
}

Json encode_tool_result(const ToolResult<CallToolResult>& result, FloatForm form) {
  return encode_outcome(result, [form](const CallToolResult& r) { return encode_call_result(r, form); });
}

// Each alternative is told apart by actionType. The keys requested_schema and user_data are
// spelled with underscores beside camelCase ones such as toolName, so take them over exactly as
// they stand.
Json encode_action_required(const ActionRequiredData& data) {
  Json obj = Json::object();
  std::visit(
      [&](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ToolConfirmation>) {
          obj["actionType"] = "toolConfirmation";
          obj["id"] = d.id;
          obj["toolName"] = d.tool_name;
          obj["arguments"] = d.arguments;
          // An unset prompt is written as null, so the key is there either way.
          obj["prompt"] = d.prompt ? Json(*d.prompt) : Json(nullptr);
        } else if constexpr (std::is_same_v<T, Elicitation>) {
          obj["actionType"] = "elicitation";
          obj["id"] = d.id;
          obj["message"] = d.message;
          obj["requested_schema"] = d.requested_schema;
        } else if constexpr (std::is_same_v<T, ElicitationResponse>) {
          obj["actionType"] = "elicitationResponse";
          obj["id"] = d.id;
          obj["user_data"] = d.user_data;
          obj["action"] = elicitation_action_text(d.action);
        } else {
          obj["actionType"] = "toolConfirmationResponse";
          obj["id"] = d.id;
          obj["permission"] = permission_text(d.permission);
        }
      },
      data);
  return obj;
}

// The tag is set first and the members follow. content_list_to_json_text relies on this for texts:
// it cuts the written item right after type and text, so no member may come before or between
// them.
Json encode_content(const MessageContent& item, FloatForm form) {
  Json obj = Json::object();
  obj["type"] = content_tag(item);
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TextContent>) {
          obj["text"] = c.text;
          put_meta_annotations(obj, c.meta, c.annotations, form);
        } else if constexpr (std::is_same_v<T, ImageContent>) {
          obj["data"] = c.data;
          obj["mimeType"] = c.mime_type;
          put_meta_annotations(obj, c.meta, c.annotations, form);
        } else if constexpr (std::is_same_v<T, DocumentContent>) {
          // Unlike texts and images, documents write neither _meta nor annotations.
          obj["data"] = c.data;
          obj["mimeType"] = c.mime_type;
          json::put_present(obj, "name", c.name);
        } else if constexpr (std::is_same_v<T, ToolRequest>) {
          obj["id"] = c.id;
          obj["toolCall"] = encode_tool_call(c.tool_call);
          json::put_present(obj, "metadata", c.metadata);
          // tool_meta goes out as _meta, beside the separate metadata key. read_item in the plain
          // reader puts the two back into the same two fields, so they must not be swapped or
          // merged.
          json::put_present(obj, "_meta", c.tool_meta);
        } else if constexpr (std::is_same_v<T, ToolResponse>) {
          obj["id"] = c.id;
          obj["toolResult"] = encode_tool_result(c.tool_result, form);
          json::put_present(obj, "metadata", c.metadata);
        } else if constexpr (std::is_same_v<T, ToolConfirmationRequest>) {
          obj["id"] = c.id;
          obj["toolName"] = c.tool_name;
          obj["arguments"] = c.arguments;
          obj["prompt"] = c.prompt ? Json(*c.prompt) : Json(nullptr);
        } else if constexpr (std::is_same_v<T, ActionRequired>) {
          // Here data is a nested object with its own actionType, while images, documents and
          // redacted thinking put their data directly under the same key. A reader has to look at
          // type before it reads data.
          obj["data"] = encode_action_required(c.data);
        } else if constexpr (std::is_same_v<T, ThinkingContent>) {
          obj["thinking"] = c.thinking;
          obj["signature"] = c.signature;
        } else if constexpr (std::is_same_v<T, RedactedThinkingContent>) {
          obj["data"] = c.data;
        } else if constexpr (std::is_same_v<T, SystemNotificationContent>) {
          obj["notificationType"] = notification_type_text(c.notification_type);
          obj["msg"] = c.msg;
          json::put_present(obj, "data", c.data);
        } else {
          obj["kind"] = error_kind_text(c.kind);
          obj["message"] = c.message;
        }
      },
      item);
  return obj;
}

Json encode_content_list(const std::vector<MessageContent>& content, FloatForm form) {
  Json arr = Json::array();
  for (const auto& item : content) {
    arr.push_back(encode_content(item, form));
  }
  return arr;
}

Json encode_inference(const InferenceMetadata& inference) {
  Json obj = Json::object();
  obj["provider"] = inference.provider;
  obj["requestedModel"] = inference.requested_model;
  json::put_present(obj, "resolvedModel", inference.resolved_model);
  json::put_present(obj, "providerSessionId", inference.provider_session_id);
  return obj;
}

Json encode_message_usage(const MessageUsage& u, FloatForm form) {
  Json obj = Json::object();
  // Asks whether the optional is set, not whether the number is nonzero: a count of 0 is written
  // as 0, and an unset count adds no key.
  auto put_int = [&](const char* key, const auto& value) {
    if (value) {
      obj[key] = *value;
    }
  };
  put_int("inputTokens", u.input_tokens);
  put_int("outputTokens", u.output_tokens);
  put_int("totalTokens", u.total_tokens);
  put_int("cacheReadTokens", u.cache_read_tokens);
  put_int("cacheWriteTokens", u.cache_write_tokens);
  if (u.cost) {
    // A NaN or infinite cost keeps its key and becomes null, except under ShortestKeepNonFinite.
    // Null therefore differs from a cost that was never set, which adds no key.
    obj["cost"] = number_or_null(*u.cost, form);
  }
  if (u.cost_source) {
    obj["costSource"] = cost_source_text(*u.cost_source);
  }
  put_int("elapsedMs", u.elapsed_ms);
  put_int("timeToFirstTokenMs", u.time_to_first_token_ms);
  if (u.is_compaction) {
    obj["isCompaction"] = true;
  }
  return obj;
}

// The two visibility flags are written whatever their value, and read_plain_metadata gives nothing
// when either is missing. The other flags are written only when true, so a missing key means
// false. That reader does not know usage or operations, so it also gives nothing for metadata that
// carries them.
Json encode_metadata(const MessageMetadata& m, FloatForm form) {
  Json obj = Json::object();
  obj["userVisible"] = m.user_visible;
  obj["agentVisible"] = m.agent_visible;
  if (m.inference) {
    obj["inference"] = encode_inference(*m.inference);
  }
  if (m.output_token_limit_reached) {
    obj["outputTokenLimitReached"] = true;
  }
  if (m.steer) {
    obj["steer"] = true;
  }
  if (m.turn_context) {
    obj["turnContext"] = true;
  }
  if (m.usage) {
    obj["usage"] = encode_message_usage(*m.usage, form);
  }
  if (m.operations) {
    Json ops = Json::object();
    for (const auto& [k, v] : *m.operations) {
      ops[k] = v;
    }
    obj["operations"] = std::move(ops);
  }
  return obj;
}

// No usage at all gives null rather than an empty object. Otherwise all five keys are written,
// with null for an unset count: usage with just 12 input tokens gives input_tokens 12 and four
// nulls. encode_message_usage differs on both points, in its key names and in leaving unset counts
// out.
Json encode_usage(const std::optional<Usage>& usage) {
  if (!usage) {
    return nullptr;
  }
  auto value = [](const std::optional<std::int32_t>& v) { return v ? Json(*v) : Json(nullptr); };
  Json obj = Json::object();
  obj["input_tokens"] = value(usage->input_tokens);
  obj["output_tokens"] = value(usage->output_tokens);
  obj["total_tokens"] = value(usage->total_tokens);
  obj["cache_read_input_tokens"] = value(usage->cache_read_input_tokens);
  obj["cache_write_input_tokens"] = value(usage->cache_write_input_tokens);
  return obj;
}

// The id key is written even when the message has none, then as null, and a message without items
// still gets an empty content array.
Json encode_message(const Message& message, FloatForm form) {
  Json obj = Json::object();
  obj["id"] = message.id ? Json(*message.id) : Json(nullptr);
  obj["role"] = role_text(message.role);
  obj["created"] = message.created;
  obj["content"] = encode_content_list(message.content, form);
  obj["metadata"] = encode_metadata(message.metadata, form);
  return obj;
}

Json encode_messages(const std::vector<Message>& messages, FloatForm form) {
  Json arr = Json::array();
  for (const auto& m : messages) {
    arr.push_back(encode_message(m, form));
  }
  return arr;
}

// Fixes the form to Shortest, so a non-finite cost or priority becomes null before it reaches the
// writer.
std::string message_to_json_text(const Message& message) {
  return ::tovan::json::sized_dump(encode_message(message, FloatForm::Shortest));
}

namespace {

// A text this long is written into the list's text from where it lies, never copied into
// the list's value first: a stored prompt or tool output may be tens of megabytes.
constexpr std::size_t kWrittenInPlace = 64 * 1024;
// The exact opening of a text item as the writer gives it, 22 bytes long. Nothing checks it
// against the written item, so it has to change together with the text branch of encode_content.
constexpr std::string_view kTextHead = R"({"type":"text","text":)";

// Both loops of content_list_to_json_text ask this and must get the same answer for an item,
// because written[i] is a whole item in one case and an item with an empty text in the other. A
// text of exactly 65536 bytes counts as long.
const TextContent* long_text(const MessageContent& item) {
  const auto* text = std::get_if<TextContent>(&item);
  return text != nullptr && text->text.size() >= kWrittenInPlace ? text : nullptr;
}

// A text written as the value's writer writes it (invalid UTF-8 made U+FFFD).
void append_text(std::string& out, const std::string& text) {
  // Valid text goes straight into the buffer. Only invalid text pays for a copy into a Json value,
  // because the writer is what replaces the bad bytes.
  if (base::is_valid_utf8(text)) {
    ::tovan::json::append_quoted(out, text);
  } else {
    out += ::tovan::json::sized_dump(Json(text));
  }
}

}  // namespace

std::string content_list_to_json_text(const std::vector<MessageContent>& content) {
  // Each item is written alone, a long text's item without its text (whose place is the
  // empty string right after the head), so the list is one buffer of its final size.
  std::vector<std::string> written;
  written.reserve(content.size());
  // Starts at 2 for the brackets, and each item adds 1 for a comma. Three items need just two
  // commas, so the sum runs a byte over, which costs only spare room.
  std::size_t size = 2;
  for (const auto& item : content) {
    const TextContent* text = long_text(item);
    if (text == nullptr) {
      written.push_back(::tovan::json::sized_dump(encode_content(item, FloatForm::Shortest)));
      size += written.back().size() + 1;
      continue;
    }
    // Takes over the meta and annotations but not the text, so the item's other members are
    // encoded in the usual way without copying the long text.
    const MessageContent without_text = TextContent{{}, text->meta, text->annotations};
    written.push_back(::tovan::json::sized_dump(encode_content(without_text, FloatForm::Shortest)));
    size += written.back().size() + 1 + ::tovan::json::quoted_bound(text->text);
  }
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (i > 0) out.push_back(',');
    const TextContent* text = long_text(content[i]);
    if (text == nullptr) {
      out += written[i];
      continue;
    }
    out += kTextHead;
    append_text(out, text->text);
    // Skips the head's 22 bytes and the two quotes of the empty text, so copying starts at offset
    // 24. For an item written as {"type":"text","text":""} that leaves just the closing brace;
    // with other members it starts at the comma before the next one.
    out.append(written[i], kTextHead.size() + 2);
  }
  out.push_back(']');
  return out;
}

// Names no FloatForm, so the default in the declaration decides how a cost is written.
std::string metadata_to_json_text(const MessageMetadata& metadata) { return ::tovan::json::sized_dump(encode_metadata(metadata)); }

}  // namespace tovan::conversation
