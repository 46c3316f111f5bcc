/*
 * Converts MCP message payloads between JSON and C++ records. Each from_json() pulls its fields
 * through an ObjectReader, whose finish() gives either the record or the error; several then apply
 * checks that span fields or limit values. Each to_value() builds the object in a fixed key order
 * and leaves out absent optional fields. Tools, resources, resource templates, prompts and
 * resource contents also keep their whole source JSON in `value`, and the list writers shown here
 * send that back, so fields without a member of their own survive the trip.
 */
#include "tovan/mcp/records.hpp"

#include <algorithm>
#include <array>

#include "tovan/base/try.hpp"
#include "tovan/json/value_ops.hpp"

namespace tovan::mcp {

namespace {

// Shared by all readers in this namespace; it switches the positional form of a record off.
constexpr json::RecordForm object_form{.positional = false};

// Passed as the field parser wherever a field has to be a JSON object; array_of does the same for
// arrays.
json::Result<Json> object_of(const json::Node& n) { return json::object_value(n); }

// Fills the fields that several results have in common. It works on the caller's reader, so it
// must run before that reader's finish(). All four are optional, and a result without them reads
// normally.
void read_result_meta(json::ObjectReader& r, ResultMeta& out) {
  out.result_type = r.optional<std::string>("resultType");
  out.meta = r.optional<Json>("_meta");
  out.ttl_ms = r.optional<std::int64_t>("ttlMs");
  out.cache_scope = r.optional<std::string>("cacheScope");
}

// "resultType" and "_meta" lead a paged list; the cursor and the caching hints follow.
void put_list_head(Json& v, const ResultMeta& m, const std::optional<std::string>& next_cursor) {
  json::put_present(v, "resultType", m.result_type);
  if (m.meta) {
    v["_meta"] = *m.meta;
  }
  json::put_present(v, "nextCursor", next_cursor);
  if (m.ttl_ms) {
    v["ttlMs"] = *m.ttl_ms;
  }
  json::put_present(v, "cacheScope", m.cache_scope);
}
json::Result<Json> array_of(const json::Node& n) { return json::array_value(n); }

}  // namespace

// Listed newest first. The array is static, so the span stays valid after the return.
std::span<const std::string_view> supported_protocol_versions() {
  static constexpr std::array<std::string_view, 5> versions{"2026-07-28", "2025-11-25", "2025-06-18",
                                                            "2025-03-26", "2024-11-05"};
  return versions;
}

// Compares whole strings: a version that is merely newer or older than a listed one is not
// accepted.
bool is_supported_protocol_version(std::string_view version) {
  for (auto v : supported_protocol_versions()) {
    if (v == version) {
      return true;
    }
  }
  return false;
}

// A missing name or version fails the read, and with it the initialize message that contains this
// record; a missing title does not.
json::Result<Implementation> Implementation::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct Implementation", object_form);
  Implementation out;
  out.name = r.required<std::string>("name");
  out.version = r.required<std::string>("version");
  out.title = r.optional<std::string>("title");
  return r.finish(std::move(out));
}

Json Implementation::to_value() const {
  Json v = Json::object();
  v["name"] = name;
  if (title) {
    v["title"] = *title;
  }
  v["version"] = version;
  return v;
}

// Missing capabilities become an empty object, so later code can look keys up without a null
// check. The protocol version is taken as any string; is_supported_protocol_version() is a
// separate step.
json::Result<InitializeRequestParams> InitializeRequestParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct InitializeRequestParams", object_form);
  InitializeRequestParams out;
  out.protocol_version = r.required<std::string>("protocolVersion");
  out.capabilities = r.defaulted("capabilities", Json::object(), object_of);
  out.client_info = r.required<Implementation>("clientInfo");
  return r.finish(std::move(out));
}

Json InitializeRequestParams::to_value() const {
  Json v = Json::object();
  v["protocolVersion"] = protocol_version;
  v["capabilities"] = capabilities;
  v["clientInfo"] = client_info.to_value();
  return v;
}

json::Result<InitializeResult> InitializeResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct InitializeResult", object_form);
  InitializeResult out;
  out.protocol_version = r.required<std::string>("protocolVersion");
  out.capabilities = r.defaulted("capabilities", Json::object(), object_of);
  out.server_info = r.required<Implementation>("serverInfo");
  out.instructions = r.optional<std::string>("instructions");
  return r.finish(std::move(out));
}

// Capabilities are written even when empty, while instructions appear only when set.
Json InitializeResult::to_value() const {
  Json v = Json::object();
  v["protocolVersion"] = protocol_version;
  v["capabilities"] = capabilities;
  v["serverInfo"] = server_info.to_value();
  json::put_present(v, "instructions", instructions);
  return v;
}

// Without a cursor this gives {}, which asks for the first page.
Json PaginatedParams::to_value() const {
  Json v = Json::object();
  json::put_present(v, "cursor", cursor);
  return v;
}

// Picks out the fields the program works with and keeps the complete node beside them.
// ListToolsResult::to_value() sends only `value`, so changing `name` or `description` on the
// record alone does not change what is sent.
json::Result<Tool> Tool::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct Tool", object_form);
  Tool out;
  out.name = r.required<std::string>("name");
  out.description = r.optional<std::string>("description");
  out.input_schema = r.required("inputSchema", object_of);
  TOVAN_TRY_VOID(r.finish());
  out.value = node.value();
  return out;
}

// Looks for _meta.ui.visibility and treats a tool without it as visible to everyone. A missing or
// non-object step on the way there counts as no restriction. With "visibility":["app"] the tool is
// visible to "app" and hidden from "model".
bool Tool::visible_to(std::string_view audience) const {
  if (!value.is_object()) return true;
  auto meta = value.find("_meta");
  if (meta == value.end() || !meta->is_object()) return true;
  auto ui = meta->find("ui");
  if (ui == meta->end() || !ui->is_object()) return true;
  auto visibility = ui->find("visibility");
  if (visibility == ui->end()) return true;
  // A visibility that is not a list is taken as naming no audience at all.
  if (!visibility->is_array()) return false;
  // An empty list matches nobody and so hides the tool from every audience. Entries that are not
  // strings are passed over; the type test comes first because get_ref() would throw on them.
  return std::any_of(visibility->begin(), visibility->end(),
                     [&](const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == audience; });
}

// Builds a tool in code with the same two views that from_json() gives: the members and the JSON
// in `value`. The output schema and annotations are placed in `value` only.
Tool Tool::described(std::string name, std::string description, Json input_schema, std::optional<Json> annotations,
                     std::optional<Json> output_schema) {
  Tool tool;
  tool.value = Json::object();
  tool.value["name"] = name;
  tool.value["description"] = description;
  tool.value["inputSchema"] = input_schema;
  if (output_schema) tool.value["outputSchema"] = std::move(*output_schema);
  if (annotations) tool.value["annotations"] = std::move(*annotations);
  // The moves come last, because the lines above still had to copy these arguments into `value`.
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.input_schema = std::move(input_schema);
  return tool;
}

// One unreadable tool fails the whole list, since the vector is read as a single required field.
json::Result<ListToolsResult> ListToolsResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ListToolsResult", object_form);
  ListToolsResult out;
  out.tools = r.required<std::vector<Tool>>("tools");
  out.next_cursor = r.optional<std::string>("nextCursor");
  read_result_meta(r, out.result_meta);
  return r.finish(std::move(out));
}

Json ListToolsResult::to_value() const {
  Json v = Json::object();
  put_list_head(v, result_meta, next_cursor);
  // Creates the key before the loop. Without this an empty list would leave "tools" out, and
  // from_json() requires it.
  v["tools"] = Json::array();
  for (const auto& t : tools) {
    v["tools"].push_back(t.value);
  }
  return v;
}

// Absent arguments and an empty object stay distinct: the first leaves the key out, the second
// writes "arguments":{}.
Json CallToolParams::to_value() const {
  Json v = Json::object();
  v["name"] = name;
  if (arguments) {
    v["arguments"] = *arguments;
  }
  return v;
}

// Arguments may be missing, but when given they must be an object; a list of positional values is
// refused.
json::Result<CallToolParams> CallToolParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CallToolRequestParams", object_form);
  CallToolParams out;
  out.name = r.required<std::string>("name");
  out.arguments = r.optional("arguments", object_of);
  return r.finish(std::move(out));
}

// Content defaults to an empty array while reading, which hides whether it was sent at all, so the
// raw node is consulted afterwards. {"content":[]} passes, {"structuredContent":{"n":1}} passes
// with empty content, and {"isError":true} alone is refused.
json::Result<CallToolResult> CallToolResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CallToolResult", object_form);
  CallToolResult out;
  out.content = r.defaulted("content", Json::array(), array_of);
  out.structured_content = r.optional("structuredContent", object_of);
  out.is_error = r.optional<bool>("isError");
  out.meta = r.optional("_meta", object_of);
  // Field errors are returned first, so that a badly typed field is not reported as missing
  // content.
  TOVAN_TRY_VOID(r.finish());
  // A result that carries neither content nor structured content is some other result.
  if (!node.value().contains("content") && !out.structured_content) {
    return json::fail("missing field `content`");
  }
  return out;
}

// Content is written even when empty, so a result read with structured content alone gains
// "content":[] when it is written again.
Json CallToolResult::to_value() const {
  Json v = Json::object();
  v["content"] = content;
  if (structured_content) {
    v["structuredContent"] = *structured_content;
  }
  if (is_error) {
    v["isError"] = *is_error;
  }
  if (meta) {
    v["_meta"] = *meta;
  }
  return v;
}

// Requires uri and name. Whatever else the resource holds remains in `value`, which is copied only
// after the fields have been read without error.
json::Result<Resource> Resource::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct Resource", object_form);
  Resource out;
  out.uri = r.required<std::string>("uri");
  out.name = r.required<std::string>("name");
  out.mime_type = r.optional<std::string>("mimeType");
  TOVAN_TRY_VOID(r.finish());
  out.value = node.value();
  return out;
}

json::Result<ListResourcesResult> ListResourcesResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ListResourcesResult", object_form);
  ListResourcesResult out;
  out.resources = r.required<std::vector<Resource>>("resources");
  out.next_cursor = r.optional<std::string>("nextCursor");
  read_result_meta(r, out.result_meta);
  return r.finish(std::move(out));
}

// Writes the stored JSON of each resource, not its members, in the order the list holds them.
Json ListResourcesResult::to_value() const {
  Json v = Json::object();
  put_list_head(v, result_meta, next_cursor);
  v["resources"] = Json::array();
  for (const auto& x : resources) {
    v["resources"].push_back(x.value);
  }
  return v;
}

// Unlike a Resource this holds a URI template and not a finished URI; the text is kept as it is,
// with no check of its syntax.
json::Result<ResourceTemplate> ResourceTemplate::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ResourceTemplate", object_form);
  ResourceTemplate out;
  out.uri_template = r.required<std::string>("uriTemplate");
  out.name = r.required<std::string>("name");
  TOVAN_TRY_VOID(r.finish());
  out.value = node.value();
  return out;
}

json::Result<ListResourceTemplatesResult> ListResourceTemplatesResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ListResourceTemplatesResult", object_form);
  ListResourceTemplatesResult out;
  out.resource_templates = r.required<std::vector<ResourceTemplate>>("resourceTemplates");
  out.next_cursor = r.optional<std::string>("nextCursor");
  return r.finish(std::move(out));
}

// Accepts text, blob or both, and refuses an entry with neither. Presence is what counts:
// {"uri":"a","text":""} passes as an empty text. The blob is stored as the string received,
// without decoding.
json::Result<ResourceContents> ResourceContents::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ResourceContents", object_form);
  ResourceContents out;
  out.uri = r.required<std::string>("uri");
  out.mime_type = r.optional<std::string>("mimeType");
  out.text = r.optional<std::string>("text");
  out.blob = r.optional<std::string>("blob");
  TOVAN_TRY_VOID(r.finish());
  if (!out.text && !out.blob) {
    return json::fail("resource contents need `text` or `blob`");
  }
  out.value = node.value();
  return out;
}

// Contents may be an empty list, but the key must be there.
json::Result<ReadResourceResult> ReadResourceResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ReadResourceResult", object_form);
  ReadResourceResult out;
  out.contents = r.required<std::vector<ResourceContents>>("contents");
  read_result_meta(r, out.result_meta);
  return r.finish(std::move(out));
}

// An interface front end reads the kind and the caching hints before the contents; the
// server's own "_meta" comes last.
Json ReadResourceResult::to_value() const {
  Json v = Json::object();
  json::put_present(v, "resultType", result_meta.result_type);
  if (result_meta.ttl_ms) {
    v["ttlMs"] = *result_meta.ttl_ms;
  }
  json::put_present(v, "cacheScope", result_meta.cache_scope);
  v["contents"] = Json::array();
  for (const auto& c : contents) {
    v["contents"].push_back(c.value);
  }
  if (result_meta.meta) {
    v["_meta"] = *result_meta.meta;
  }
  return v;
}

// Name and description are lifted out for direct use; other keys, such as a prompt's arguments,
// are reachable through `value`.
json::Result<Prompt> Prompt::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct Prompt", object_form);
  Prompt out;
  out.name = r.required<std::string>("name");
  out.description = r.optional<std::string>("description");
  TOVAN_TRY_VOID(r.finish());
  out.value = node.value();
  return out;
}

json::Result<ListPromptsResult> ListPromptsResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ListPromptsResult", object_form);
  ListPromptsResult out;
  out.prompts = r.required<std::vector<Prompt>>("prompts");
  out.next_cursor = r.optional<std::string>("nextCursor");
  return r.finish(std::move(out));
}

// The cursor follows the list here, whereas the tool and resource lists put it ahead.
Json ListPromptsResult::to_value() const {
  Json v = Json::object();
  v["prompts"] = Json::array();
  for (const auto& p : prompts) {
    v["prompts"].push_back(p.value);
  }
  json::put_present(v, "nextCursor", next_cursor);
  return v;
}

// The role is taken as any string, while SamplingMessage limits it to two values. Content must be
// a single object, not a list.
json::Result<PromptMessage> PromptMessage::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct PromptMessage", object_form);
  PromptMessage out;
  out.role = r.required<std::string>("role");
  out.content = r.required("content", object_of);
  return r.finish(std::move(out));
}

json::Result<GetPromptResult> GetPromptResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct GetPromptResult", object_form);
  GetPromptResult out;
  out.description = r.optional<std::string>("description");
  out.messages = r.required<std::vector<PromptMessage>>("messages");
  return r.finish(std::move(out));
}

// Messages are rebuilt from role and content, because PromptMessage keeps no source JSON.
Json GetPromptResult::to_value() const {
  Json v = Json::object();
  json::put_present(v, "description", description);
  v["messages"] = Json::array();
  for (const auto& m : messages) {
    v["messages"].push_back(Json{{"role", m.role}, {"content", m.content}});
  }
  return v;
}

// The reference is passed on as given; the argument's name and value are held flat in the record
// and nested only here.
Json CompleteParams::to_value() const {
  Json v = Json::object();
  v["ref"] = ref;
  v["argument"] = Json{{"name", argument_name}, {"value", argument_value}};
  return v;
}

// Unpacks two levels into one flat record:
// {"completion":{"values":["a","b"],"total":5,"hasMore":true}} gives the values a and b, total 5
// and has_more true. The outer object is read first, and its "completion" member is then read as a
// record of its own.
json::Result<CompleteResult> CompleteResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CompleteResult", object_form);
  auto completion = r.required("completion", object_of);
  TOVAN_TRY_VOID(r.finish());
  // A local helper whose from_json() is what json::from_value() uses for the nested object. Only
  // the values are required.
  struct Inner {
    std::vector<std::string> values;
    std::optional<std::int64_t> total;
    std::optional<bool> has_more;
    static json::Result<Inner> from_json(const json::Node& n) {
      json::ObjectReader ir(n, "struct CompletionInfo", object_form);
      Inner in;
      in.values = ir.required<std::vector<std::string>>("values");
      in.total = ir.optional<std::int64_t>("total");
      in.has_more = ir.optional<bool>("hasMore");
      return ir.finish(std::move(in));
    }
  };
  auto inner = json::from_value<Inner>(completion);
  if (!inner) {
    // The prefix tells the reader of the error that the fault lies in the nested object and not at
    // the top level.
    return std::unexpected(inner.error().wrapped("completion: "));
  }
  return CompleteResult{std::move(inner->values), inner->total, inner->has_more};
}

// The token stays plain JSON, so a number and a string both come back unchanged and can be
// compared with the one that was sent. Progress and total are doubles, so fractional steps are
// possible, and a missing total means the end is not known.
json::Result<ProgressNotification> ProgressNotification::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ProgressNotificationParam", object_form);
  ProgressNotification out;
  out.progress_token = r.required<Json>("progressToken");
  out.progress = r.required<double>("progress");
  out.total = r.optional<double>("total");
  out.message = r.optional<std::string>("message");
  return r.finish(std::move(out));
}

Json ProgressNotification::to_value() const {
  Json v = Json::object();
  v["progressToken"] = progress_token;
  v["progress"] = progress;
  if (total) {
    v["total"] = *total;
  }
  json::put_present(v, "message", message);
  return v;
}

// The level is kept as text and not checked against a list of levels. Data is required but may be
// any kind of JSON value.
json::Result<LoggingMessageNotification> LoggingMessageNotification::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct LoggingMessageNotificationParam", object_form);
  LoggingMessageNotification out;
  out.level = r.required<std::string>("level");
  out.logger = r.optional<std::string>("logger");
  out.data = r.required<Json>("data");
  return r.finish(std::move(out));
}

Json LoggingMessageNotification::to_value() const {
  Json v = Json::object();
  v["level"] = level;
  json::put_present(v, "logger", logger);
  v["data"] = data;
  return v;
}

// Reads the id as raw JSON and then builds the RequestId from its actual type, so 7 and "7" are
// different requests. The peer's read loop looks this id up among its incoming requests, which
// makes the type matter.
json::Result<CancelledNotification> CancelledNotification::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CancelledNotificationParam", object_form);
  auto id = r.required<Json>("requestId");
  auto reason = r.optional<std::string>("reason");
  TOVAN_TRY_VOID(r.finish());
  CancelledNotification out;
  // Only integers count as numeric ids: 7.5 matches neither branch and is refused.
  if (id.is_number_integer()) {
    out.request_id = RequestId(id.get<std::int64_t>());
  } else if (id.is_string()) {
    out.request_id = RequestId(id.get<std::string>());
  } else {
    return json::fail("requestId must be a number or a string");
  }
  out.reason = std::move(reason);
  return out;
}

// Peer::wait_response() sends this with a reason of "timed out" or "operation cancelled".
Json CancelledNotification::to_value() const {
  Json v = Json::object();
  v["requestId"] = request_id.to_value();
  json::put_present(v, "reason", reason);
  return v;
}

// Takes content as one object or as a list of objects and stores both in the same vector.
// {"type":"text"} gives one element with content_is_list false; [{"type":"text"}] gives the same
// element with it true. Code that walks the content can thus ignore the form, and to_value() can
// restore it.
json::Result<SamplingMessage> SamplingMessage::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct SamplingMessage", object_form);
  SamplingMessage out;
  out.role = r.required<std::string>("role");
  auto content = r.required<Json>("content");
  TOVAN_TRY_VOID(r.finish());
  if (out.role != "user" && out.role != "assistant") {
    return json::fail("unknown variant `" + out.role + "`, expected `user` or `assistant`");
  }
  if (content.is_array()) {
    out.content_is_list = true;
    for (auto& item : content) {
      // A single item that is not an object fails the message; nothing is skipped. An empty list
      // passes.
      if (!item.is_object()) {
        return json::fail("sampling content items must be objects");
      }
      out.content.push_back(item);
    }
  } else if (content.is_object()) {
    out.content.push_back(std::move(content));
  } else {
    return json::fail("sampling content must be an object or a list");
  }
  return out;
}

Json SamplingMessage::to_value() const {
  Json v = Json::object();
  v["role"] = role;
  if (content_is_list) {
    v["content"] = Json::array();
    for (const auto& c : content) {
      v["content"].push_back(c);
    }
  } else {
    // front() on an empty vector is undefined, so a record without content writes an empty object.
    v["content"] = content.empty() ? Json::object() : content.front();
  }
  return v;
}

// Each message goes through SamplingMessage::from_json(), so a bad role in one of them fails the
// whole request.
json::Result<CreateMessageParams> CreateMessageParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CreateMessageRequestParams", object_form);
  CreateMessageParams out;
  out.messages = r.required<std::vector<SamplingMessage>>("messages");
  out.system_prompt = r.optional<std::string>("systemPrompt");
  out.max_tokens = r.optional<std::int64_t>("maxTokens");
  return r.finish(std::move(out));
}

Json CreateMessageParams::to_value() const {
  Json v = Json::object();
  v["messages"] = Json::array();
  for (const auto& m : messages) {
    v["messages"].push_back(m.to_value());
  }
  json::put_present(v, "systemPrompt", system_prompt);
  if (max_tokens) {
    v["maxTokens"] = *max_tokens;
  }
  return v;
}

// Content is stored as it came, object or list, without the checks SamplingMessage makes. The
// model name is required; the stop reason is not.
json::Result<CreateMessageResult> CreateMessageResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct CreateMessageResult", object_form);
  CreateMessageResult out;
  out.role = r.required<std::string>("role");
  out.content = r.required<Json>("content");
  out.model = r.required<std::string>("model");
  out.stop_reason = r.optional<std::string>("stopReason");
  return r.finish(std::move(out));
}

Json CreateMessageResult::to_value() const {
  Json v = Json::object();
  v["role"] = role;
  v["content"] = content;
  v["model"] = model;
  json::put_present(v, "stopReason", stop_reason);
  return v;
}

// A missing schema becomes an empty object. Mode and url are read independently: neither requires
// the other, and no mode value is refused.
json::Result<ElicitRequestParams> ElicitRequestParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ElicitRequestParams", object_form);
  ElicitRequestParams out;
  out.message = r.required<std::string>("message");
  out.requested_schema = r.defaulted("requestedSchema", Json::object(), object_of);
  out.mode = r.optional<std::string>("mode");
  out.url = r.optional<std::string>("url");
  return r.finish(std::move(out));
}

// The schema is written in every case, so a request that came without one carries
// "requestedSchema":{} when written again.
Json ElicitRequestParams::to_value() const {
  Json v = Json::object();
  json::put_present(v, "mode", mode);
  v["message"] = message;
  v["requestedSchema"] = requested_schema;
  json::put_present(v, "url", url);
  return v;
}

// Content is checked for being an object but is not tied to the action: an "accept" without
// content passes, and so does a "decline" with it.
json::Result<ElicitResult> ElicitResult::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct ElicitResult", object_form);
  ElicitResult out;
  out.action = r.required<std::string>("action");
  out.content = r.optional("content", object_of);
  TOVAN_TRY_VOID(r.finish());
  // Compared exactly, so "Accept" is refused as an unknown variant.
  if (out.action != "accept" && out.action != "decline" && out.action != "cancel") {
    return json::fail("unknown variant `" + out.action + "`, expected one of `accept`, `decline`, `cancel`");
  }
  return out;
}

Json ElicitResult::to_value() const {
  Json v = Json::object();
  v["action"] = action;
  if (content) {
    v["content"] = *content;
  }
  return v;
}

Json Root::to_value() const {
  Json v = Json::object();
  v["uri"] = uri;
  json::put_present(v, "name", name);
  return v;
}

// No roots gives {"roots":[]}, a valid answer that differs from leaving the key out.
Json ListRootsResult::to_value() const {
  Json v = Json::object();
  v["roots"] = Json::array();
  for (const auto& r : roots) {
    v["roots"].push_back(r.to_value());
  }
  return v;
}

}  // namespace tovan::mcp
