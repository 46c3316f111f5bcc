// Content items, tool outcomes, MCP records and action-required data.

#include <fmt/format.h>

#include <charconv>

#include "tovan/base/try.hpp"
#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/mcp_content_decoding.hpp"
#include "tovan/conversation/sanitize.hpp"

namespace tovan::conversation {

using json::Node;
using json::ObjectReader;

namespace {

template <class T>
using R = json::Result<T>;

R<Json> object_or_fail(const Node& n) { return json::object_value(n); }
R<Json> any(const Node& n) { return json::any_value(n); }

// ---- enumerations -------------------------------------------------------------------

constexpr std::string_view kRoles[] = {"user", "assistant"};
// The order of names in these tables is part of the decoding: the position of the matching name is
// cast straight to the enumerator, so a table and its enum must be changed together.
constexpr std::string_view kNotificationTypes[] = {"thinkingMessage", "progressMessage", "inlineMessage",
                                                   "creditsExhausted"};
constexpr std::string_view kErrorKinds[] = {"authentication", "contextLengthExceeded", "creditsExhausted", "other"};
constexpr std::string_view kPermissions[] = {"always_allow", "allow_once", "cancel", "deny_once", "always_deny"};
constexpr std::string_view kActions[] = {"accept", "decline", "cancel"};
constexpr std::string_view kThemes[] = {"light", "dark"};

constexpr json::UnitVariantOptions kUnitOrEmpty{true};

// Turns the position that read_unit_variant finds in `names` into E. Nothing here checks that E
// has an enumerator for it; that rests on the table passed in.
template <class E>
R<E> unit_variant(const Node& n, json::Names names, json::UnitVariantOptions options = {}) {
  TOVAN_TRY(auto r, json::read_unit_variant(n, names, options));
  return static_cast<E>(r);
}

R<Role> read_audience_role(const Node& n) { return unit_variant<Role>(n, kRoles); }

// Takes a kind either as a string or as an object with one key, such as {"authentication": null},
// and looks the name up in kErrorKinds in both cases.
R<ErrorContentKind> read_error_kind(const Node& n) {
  // Every kind outside the known ones reads as Other; only the shape can fail.
  if (n.is_string()) {
    const auto& s = n.value().get_ref<const std::string&>();
    for (size_t i = 0; i < std::size(kErrorKinds); ++i) {
      if (kErrorKinds[i] == s) {
        return static_cast<ErrorContentKind>(i);
      }
    }
    return ErrorContentKind::Other;
  }
  if (!n.is_object()) {
    return std::unexpected(n.invalid_type("string or map"));
  }
  // Must come before the first member is taken below, since an empty object has none.
  if (n.size() != 1) {
    return std::unexpected(n.error("invalid value: map, expected map with a single key"));
  }
  const json::Member m = *n.members().begin();
  const Json& v = m.value.value();
  // The value is checked before the key is looked up, so {"authentication": {}} passes, while a
  // key with the value 1 fails even when the key is an unknown one that would otherwise read as
  // Other.
  if (!(v.is_null() || (v.is_object() && v.empty()))) {
    return std::unexpected(m.value.invalid_type("unit"));
  }
  for (size_t i = 0; i < std::size(kErrorKinds); ++i) {
    if (kErrorKinds[i] == m.key) {
      return static_cast<ErrorContentKind>(i);
    }
  }
  return ErrorContentKind::Other;
}

// ---- MCP records --------------------------------------------------------------------

R<Annotations> read_annotations(const Node& n) {
  // The pattern of the record readers here: each read on the ObjectReader gives a plain value and
  // reports no failure itself; finish tells whether all of them succeeded. What was read must not
  // be handed out before finish has been asked.
  ObjectReader r(n, "struct Annotations");
  Annotations a;
  // One element that is no known role fails the whole list; it is not skipped, which would
  // silently change who may see the item.
  a.audience = r.optional("audience", [](const Node& list) -> R<std::vector<Role>> {
    if (!list.is_array()) {
      return std::unexpected(list.invalid_type("a sequence"));
    }
    std::vector<Role> roles;
    for (Node e : list.elements()) {
      TOVAN_TRY(auto role, read_audience_role(e));
      roles.push_back(role);
    }
    return roles;
  });
  a.priority = r.optional<float>("priority");
  a.last_modified = r.optional<std::string>("lastModified");
  return r.finish(std::move(a));
}

// Tells the two kinds of resource apart by shape, as they carry no tag: the text shape is tried
// first, and an object that fits it is not tried as a blob.
R<ResourceContents> read_resource_contents(const Node& n) {
  {
    ObjectReader r(n, "struct TextResourceContents");
    TextResourceContents t;
    t.uri = r.required<std::string>("uri");
    t.mime_type = r.optional<std::string>("mimeType");
    t.text = r.required<std::string>("text");
    t.meta = r.optional("_meta", object_or_fail);
    if (r.finish()) {
      return ResourceContents(std::move(t));
    }
  }
  // A fresh reader on the same node, because the first one has already recorded the failed text
  // shape.
  ObjectReader r(n, "struct BlobResourceContents");
  BlobResourceContents b;
  b.uri = r.required<std::string>("uri");
  b.mime_type = r.optional<std::string>("mimeType");
  b.blob = r.required<std::string>("blob");
  b.meta = r.optional("_meta", object_or_fail);
  // The error of the blob attempt is replaced by one about the whole node, since neither shape is
  // known to be the intended one.
  if (auto f = r.finish(); !f) {
    return std::unexpected(n.error("data did not match any variant of untagged enum ResourceContents"));
  }
  return ResourceContents(std::move(b));
}

R<Icon> read_icon(const Node& n) {
  ObjectReader r(n, "struct Icon");
  Icon icon;
  icon.src = r.required<std::string>("src");
  icon.mime_type = r.optional<std::string>("mimeType");
  icon.sizes = r.optional<std::vector<std::string>>("sizes");
  icon.theme = r.optional("theme", [](const Node& t) { return unit_variant<IconTheme>(t, kThemes); });
  return r.finish(std::move(icon));
}

constexpr std::string_view kMcpTags[] = {"text", "image", "audio", "resource", "resource_link"};

// Reads one MCP item by its "type". The case numbers below are positions in kMcpTags, so a tag put
// in the middle shifts the later cases.
R<McpContent> read_mcp_content(const Node& n) {
  TOVAN_TRY(auto tagged, json::read_tagged(n, "type", "internally tagged enum ContentBlock", kMcpTags));
  // Carries a finished record into the variant type, or passes its error on unchanged.
  auto lift = [](auto r) -> R<McpContent> {
    TOVAN_TRY_VOID(r);
    return McpContent(std::move(*r));
  };
  switch (tagged.variant) {
    case 0: {
      ObjectReader r = tagged.fields("struct RawTextContent");
      TextContent c;
      c.text = r.required<std::string>("text");
      c.meta = r.optional("_meta", object_or_fail);
      c.annotations = r.optional("annotations", read_annotations);
      return lift(r.finish(std::move(c)));
    }
    case 1:
    case 2: {
      // Image and audio have the same members, so they share the reading; the flag picks the
      // struct name given to the reader and the type built at the end.
      const bool image = tagged.variant == 1;
      ObjectReader r = tagged.fields(image ? "struct RawImageContent" : "struct RawAudioContent");
      std::string data = r.required<std::string>("data");
      std::string mime = r.required<std::string>("mimeType");
      auto meta = r.optional("_meta", object_or_fail);
      auto annotations = r.optional("annotations", read_annotations);
      // Has to precede the moves below: after a failed read these locals hold no usable values.
      TOVAN_TRY_VOID(r.finish());
      if (image) {
        return McpContent(ImageContent{std::move(data), std::move(mime), std::move(meta), std::move(annotations)});
      }
      return McpContent(AudioContent{std::move(data), std::move(mime), std::move(meta), std::move(annotations)});
    }
    case 3: {
      ObjectReader r = tagged.fields("struct RawEmbeddedResource");
      auto resource = r.required("resource", read_resource_contents);
      auto meta = r.optional("_meta", object_or_fail);
      auto annotations = r.optional("annotations", read_annotations);
      TOVAN_TRY_VOID(r.finish());
      return McpContent(EmbeddedResource{std::move(resource), std::move(meta), std::move(annotations)});
    }
    // Handles "resource_link", the last tag. A tag appended to kMcpTags without a case of its own
    // would also land here and be read as a link.
    default: {
      ObjectReader r = tagged.fields("struct RawResource");
      ResourceLink c;
      c.uri = r.required<std::string>("uri");
      c.name = r.required<std::string>("name");
      c.title = r.optional<std::string>("title");
      c.description = r.optional<std::string>("description");
      c.mime_type = r.optional<std::string>("mimeType");
      c.size = r.optional<std::uint64_t>("size");
      c.icons = r.optional("icons", [](const Node& list) -> R<std::vector<Icon>> {
        if (!list.is_array()) {
          return std::unexpected(list.invalid_type("a sequence"));
        }
        std::vector<Icon> icons;
        for (Node e : list.elements()) {
          TOVAN_TRY(auto icon, read_icon(e));
          icons.push_back(std::move(icon));
        }
        return icons;
      });
      c.meta = r.optional("_meta", object_or_fail);
      c.annotations = r.optional("annotations", read_annotations);
      return lift(r.finish(std::move(c)));
    }
  }
}

R<std::vector<McpContent>> read_mcp_content_list(const Node& n) { return json::decode_list(n, read_mcp_content); }

// The full form of a call. Arguments may be left out, but when present they must be an object;
// other values are left to read_call_with_value_arguments, which is tried next.
R<CallToolRequestParams> read_call_params(const Node& n) {
  ObjectReader r(n, "struct CallToolRequestParams");
  CallToolRequestParams p;
  p.meta = r.optional("_meta", object_or_fail);
  p.name = r.required<std::string>("name");
  p.arguments = r.optional("arguments", object_or_fail);
  p.input_responses = r.optional<std::map<std::string, Json>>("inputResponses");
  p.request_state = r.optional<std::string>("requestState");
  return r.finish(std::move(p));
}

// The looser form of a call, where "arguments" must be present but may be any JSON value. The
// "_meta", "inputResponses" and "requestState" members are not taken over in this form, which is
// why the full form has to be tried first.
R<CallToolRequestParams> read_call_with_value_arguments(const Node& n) {
  ObjectReader r(n, "struct ToolCallWithValueArguments");
  CallToolRequestParams p;
  p.name = r.required<std::string>("name");
  Json arguments = r.required("arguments", any);
  TOVAN_TRY_VOID(r.finish());
  // The record holds arguments as an object, so other values are wrapped: [1, 2] becomes {"value":
  // [1, 2]}. An object stays as it is, and null leaves the arguments unset.
  if (arguments.is_object()) {
    p.arguments = std::move(arguments);
  } else if (!arguments.is_null()) {
    Json wrapped = Json::object();
    wrapped["value"] = std::move(arguments);
    p.arguments = std::move(wrapped);
  }
  return p;
}

// Reads a result object whose members are each optional, but asks for at least one that says
// something. Without that rule nearly any object would pass as an empty result.
R<CallToolResult> read_call_result(const Node& n) {
  ObjectReader r(n, "struct CallToolResult");
  CallToolResult result;
  bool known = false;
  result.result_type = r.optional("resultType", [](const Node& t) -> R<std::string> {
    auto s = json::decode<std::string>(t);
    // A missing resultType is accepted, while any text other than "complete" fails the record. A
    // value that is no string keeps its own decoding error, returned below.
    if (s && *s != "complete") {
      return std::unexpected(t.invalid_value("`complete`"));
    }
    return s;
  });
  auto content = r.optional("content", read_mcp_content_list);
  result.structured_content = r.optional("structuredContent", any);
  result.is_error = r.optional<bool>("isError");
  result.meta = r.optional("_meta", object_or_fail);
  TOVAN_TRY_VOID(r.finish());
  // Tests presence, not content: an empty "content" list or "isError": false is enough. resultType
  // does not count, so {"resultType": "complete"} alone is refused.
  known = content || result.structured_content || result.is_error || result.meta;
  if (!known) {
    return std::unexpected(n.error("no known result member"));
  }
  if (content) {
    result.content = std::move(*content);
  }
  return result;
}

constexpr const char* kNoShape = "data did not match any variant of untagged enum ResultFormat";

// Tries the two success shapes and the error shape of a status wrapper, in that order.
template <class T, class F1, class F2>
R<ToolResult<T>> read_status_wrapper(const Node& n, F1&& shape1, F2&& shape2) {
  // Reads status and value with one of the value shapes. Gives nothing when the shape does not
  // fit, dropping the error, so that the next shape can be tried; the status text is returned
  // unchecked.
  auto attempt = [&n](auto&& read_value) -> std::optional<std::pair<std::string, T>> {
    ObjectReader r(n, "struct ResultFormat");
    std::string status = r.required<std::string>("status");
    T value = r.required("value", read_value);
    if (!r.finish()) {
      return std::nullopt;
    }
    return std::pair<std::string, T>{std::move(status), std::move(value)};
  };
  auto success = [&n](std::string& status, T value) -> R<ToolResult<T>> {
    // Reached once a value shape has fitted, and then final: {"status": "error", "value": ...}
    // with a fitting value fails here and is not tried as the error shape.
    if (status != "success") {
      return std::unexpected(n.error(fmt::format("Expected status 'success', got '{}'", status)));
    }
    return ToolResult<T>(std::move(value));
  };
  if (auto s = attempt(shape1)) {
    return success(s->first, std::move(s->second));
  }
  if (auto s = attempt(shape2)) {
    return success(s->first, std::move(s->second));
  }
  // Neither value shape fitted, so the node must now have "status" and "error" as strings. If not,
  // the message names no single shape, as three were tried.
  ObjectReader r(n, "struct ResultFormat");
  std::string status = r.required<std::string>("status");
  std::string error = r.required<std::string>("error");
  if (!r.finish()) {
    return std::unexpected(n.error(kNoShape));
  }
  if (status != "error") {
    return std::unexpected(n.error(fmt::format("Expected status 'error', got '{}'", status)));
  }
  // A tool failure that was read correctly is a successful decoding: the outer result holds a
  // value, and the ToolResult inside it holds the error. Callers must test the two levels
  // separately.
  return ToolResult<T>(std::unexpected(error_data_from_text(error)));
}

}  // namespace

// Gets the code back out of an error text. "-32602: Invalid params" gives the code -32602 and the
// message "Invalid params"; a text in another form is kept whole as the message, under
// kInternalError.
ErrorData error_data_from_text(std::string_view text) {
  // "<code>: <message>" as the encoder writes it; the code fits 32 bits.
  size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    ++i;
  }
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    ++i;
  }
  std::int32_t code = 0;
  // Asks for at least one digit, so "-: x" does not pass, and for the colon with its space, so
  // "12:34" does not either. `i` is at most the text's length, which keeps substr from throwing.
  if (i > digits && text.substr(i, 2) == ": ") {
    // Parses from the start of the text so that the sign is included. A number too large for 32
    // bits, as in "99999999999: x", sets an error code and falls through to the whole-text form.
    auto [end, ec] = std::from_chars(text.data(), text.data() + i, code);
    if (ec == std::errc() && end == text.data() + i) {
      return ErrorData{code, std::string(text.substr(i + 2)), std::nullopt};
    }
  }
  return ErrorData{kInternalError, std::string(text), std::nullopt};
}

// The order of the two readers matters: the full form keeps more members, and the value form
// catches arguments that are not an object.
json::Result<ToolResult<CallToolRequestParams>> deserialize_tool_call(const Node& node) {
  return read_status_wrapper<CallToolRequestParams>(node, read_call_params, read_call_with_value_arguments);
}

json::Result<std::vector<McpContent>> decode_mcp_content_list(const Node& node) { return read_mcp_content_list(node); }

// Accepts as "value" either a result object or a bare list of content items. The list is tried
// second and becomes a complete result with is_error false.
json::Result<ToolResult<CallToolResult>> deserialize_tool_result(const Node& node) {
  auto r = read_status_wrapper<CallToolResult>(node, read_call_result, [](const Node& n) -> R<CallToolResult> {
    TOVAN_TRY(auto content, read_mcp_content_list(n));
    CallToolResult result;
    result.result_type = "complete";
    result.content = std::move(content);
    result.is_error = false;
    return result;
  });
  // Cleaning happens here, after either value shape or the error shape has been read, so each
  // decoded outcome passes through it, including the message of a tool error.
  if (r) {
    sanitize_content_text(*r);
  }
  return r;
}

// ---- action-required data -----------------------------------------------------------

namespace {

constexpr std::string_view kActionTags[] = {"toolConfirmation", "elicitation", "elicitationResponse",
                                            "toolConfirmationResponse"};

}  // namespace

// Reads the data inside an actionRequired item, which has a tag of its own, "actionType", separate
// from the item's "type". The case numbers follow kActionTags.
json::Result<ActionRequiredData> decode_action_required(const Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "actionType", "internally tagged enum ActionRequiredData", kActionTags,
                                  json::TagOptions{true}));
  auto lift = [](auto r) -> R<ActionRequiredData> {
    TOVAN_TRY_VOID(r);
    return ActionRequiredData(std::move(*r));
  };
  switch (tagged.variant) {
    case 0: {
      ObjectReader r = tagged.fields("struct variant ActionRequiredData::ToolConfirmation");
      ToolConfirmation d;
      d.id = r.required<std::string>("id");
      d.tool_name = r.required<std::string>("toolName");
      // Must be an object here; unlike the arguments of a tool call, other values are not wrapped
      // under "value".
      d.arguments = r.required("arguments", object_or_fail);
      d.prompt = r.optional<std::string>("prompt");
      return lift(r.finish(std::move(d)));
    }
    case 1: {
      ObjectReader r = tagged.fields("struct variant ActionRequiredData::Elicitation");
      Elicitation d;
      d.id = r.required<std::string>("id");
      d.message = r.required<std::string>("message");
      // This key and "user_data" below are written with underscores, unlike "toolName". They are
      // names in the stored JSON, so making them uniform would stop existing records from being
      // read.
      d.requested_schema = r.required("requested_schema", any);
      return lift(r.finish(std::move(d)));
    }
    case 2: {
      ObjectReader r = tagged.fields("struct variant ActionRequiredData::ElicitationResponse");
      ElicitationResponse d;
      d.id = r.required<std::string>("id");
      d.user_data = r.required("user_data", any);
      // An answer without "action" counts as accepted.
      d.action = r.defaulted("action", ElicitationAction::Accept,
                             [](const Node& n) { return unit_variant<ElicitationAction>(n, kActions, kUnitOrEmpty); });
      return lift(r.finish(std::move(d)));
    }
    default: {
      ObjectReader r = tagged.fields("struct variant ActionRequiredData::ToolConfirmationResponse");
      ToolConfirmationResponse d;
      d.id = r.required<std::string>("id");
      d.permission =
          r.required("permission", [](const Node& n) { return unit_variant<Permission>(n, kPermissions, kUnitOrEmpty); });
      return lift(r.finish(std::move(d)));
    }
  }
}

// ---- content items ------------------------------------------------------------------

namespace {

// Positions here are the case numbers in decode_content, the last one being its default. A new tag
// needs a case, and one inserted before the end renumbers those after it.
constexpr std::string_view kContentTags[] = {"text",         "image",    "document",         "toolRequest",
                                             "toolResponse", "toolConfirmationRequest",    "actionRequired",
                                             "thinking",     "redactedThinking", "systemNotification", "error"};

}  // namespace

// Reads one item of a message: the tag picks the record, and nested parts go to the readers above.
// An item fails as a whole if any of its parts does.
json::Result<MessageContent> decode_content(const Node& node) {
  TOVAN_TRY(auto tagged, json::read_tagged(node, "type", "internally tagged enum MessageContentBlock", kContentTags));
  auto lift = [](auto r) -> R<MessageContent> {
    TOVAN_TRY_VOID(r);
    return MessageContent(std::move(*r));
  };
  switch (tagged.variant) {
    case 0: {
      ObjectReader r = tagged.fields("struct TextContent");
      TextContent c;
      c.text = r.required<std::string>("text");
      c.meta = r.optional("_meta", object_or_fail);
      c.annotations = r.optional("annotations", read_annotations);
      return lift(r.finish(std::move(c)));
    }
    case 1: {
      ObjectReader r = tagged.fields("struct ImageContent");
      ImageContent c;
      // Kept as the text it came as; nothing is decoded at this point.
      c.data = r.required<std::string>("data");
      c.mime_type = r.required<std::string>("mimeType");
      c.meta = r.optional("_meta", object_or_fail);
      c.annotations = r.optional("annotations", read_annotations);
      return lift(r.finish(std::move(c)));
    }
    case 2: {
      ObjectReader r = tagged.fields("struct DocumentContent");
      DocumentContent c;
      c.data = r.required<std::string>("data");
      c.mime_type = r.required<std::string>("mimeType");
      c.name = r.optional<std::string>("name");
      return lift(r.finish(std::move(c)));
    }
    case 3: {
      ObjectReader r = tagged.fields("struct ToolRequest");
      std::string id = r.required<std::string>("id");
      // A call stored as an error does not fail the item: the request is built with that error
      // inside. Only a wrapper that cannot be read at all makes finish fail.
      auto call = r.required("toolCall", deserialize_tool_call);
      auto metadata = r.optional("metadata", object_or_fail);
      // Any JSON value is taken here, whereas "_meta" of text and image items goes through
      // object_or_fail.
      auto meta = r.optional("_meta", any);
      TOVAN_TRY_VOID(r.finish());
      return MessageContent(ToolRequest{std::move(id), std::move(call), std::move(metadata), std::move(meta)});
    }
    case 4: {
      ObjectReader r = tagged.fields("struct ToolResponse");
      std::string id = r.required<std::string>("id");
      // The result comes back already cleaned by deserialize_tool_result, so no further cleaning
      // is done for this item.
      auto result = r.required("toolResult", deserialize_tool_result);
      auto metadata = r.optional("metadata", object_or_fail);
      TOVAN_TRY_VOID(r.finish());
      return MessageContent(ToolResponse{std::move(id), std::move(result), std::move(metadata)});
    }
    case 5: {
      ObjectReader r = tagged.fields("struct ToolConfirmationRequest");
      ToolConfirmationRequest c;
      c.id = r.required<std::string>("id");
      c.tool_name = r.required<std::string>("toolName");
      c.arguments = r.required("arguments", object_or_fail);
      c.prompt = r.optional<std::string>("prompt");
      return lift(r.finish(std::move(c)));
    }
    case 6: {
      ObjectReader r = tagged.fields("struct ActionRequired");
      auto data = r.required("data", decode_action_required);
      TOVAN_TRY_VOID(r.finish());
      return MessageContent(ActionRequired{std::move(data)});
    }
    case 7: {
      ObjectReader r = tagged.fields("struct ThinkingContentBlock");
      ThinkingContent c;
      c.thinking = r.required<std::string>("thinking");
      // Required as well, so a thinking item without a signature member is refused.
      c.signature = r.required<std::string>("signature");
      return lift(r.finish(std::move(c)));
    }
    case 8: {
      ObjectReader r = tagged.fields("struct RedactedThinkingContentBlock");
      RedactedThinkingContent c;
      c.data = r.required<std::string>("data");
      return lift(r.finish(std::move(c)));
    }
    case 9: {
      ObjectReader r = tagged.fields("struct SystemNotificationContent");
      SystemNotificationContent c;
      c.notification_type = r.required("notificationType", [](const Node& n) {
        return unit_variant<SystemNotificationType>(n, kNotificationTypes, kUnitOrEmpty);
      });
      c.msg = r.required<std::string>("msg");
      c.data = r.optional("data", any);
      return lift(r.finish(std::move(c)));
    }
    default: {
      ObjectReader r = tagged.fields("struct ErrorContent");
      ErrorContent c;
      // An unknown kind name does not fail the item but reads as Other, so the message is still
      // kept.
      c.kind = r.required("kind", read_error_kind);
      c.message = r.required<std::string>("message");
      return lift(r.finish(std::move(c)));
    }
  }
}

json::Result<std::vector<MessageContent>> read_content_list(const Node& node) {
  return json::decode_list(node, decode_content);
}

json::Error content_deserialize_error(const json::Error& item_error) {
  return item_error.wrapped("Failed to deserialize MessageContent: ");
}

}  // namespace tovan::conversation
