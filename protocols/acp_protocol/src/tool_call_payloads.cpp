/*
 * Builds the JSON a client gets about a tool call: first a "tool_call" with title, input and meta,
 * later a "tool_call_update" with status, content, file locations and raw output. The request side
 * makes a readable label from the tool name and its most telling argument. The response side
 * converts the result's content items and finds the touched files, from the result's meta if it
 * lists them, else from the request's arguments. A result marked as ACP-aware has parts of this
 * left out. The functions keep no state; each call works only from its arguments.
 */
#include "tovan/acp_protocol/tool_call_payloads.hpp"

#include <array>
#include <cstdint>

#include <tovan/acp_protocol/message_payloads.hpp>
#include <tovan/base/text.hpp>

namespace tovan::acp_protocol {

namespace {

using conversation::McpContent;

std::string underscores_to_blanks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '_') c = ' ';
  }
  return out;
}

// Searched in order, first usable value wins. The two lists hold the same keys; for a shell the
// command outranks a path, for other tools path and file come first.
constexpr std::array<std::string_view, 9> kShellKeys = {"command", "path", "file",    "query", "url",
                                                        "uri",     "name", "pattern", "source"};
constexpr std::array<std::string_view, 9> kOtherKeys = {"path", "file", "command", "query", "url",
                                                        "uri",  "name", "pattern", "source"};

// Picks the argument shown in the label. Given {"path":"", "file":"a.txt"} the empty path is
// passed over and "a.txt" is returned. A value that is not a string is returned as compact JSON,
// so a number 5 gives "5".
std::optional<std::string> label_value(std::string_view tool_name, const Json& arguments) {
  const bool shell = tool_name == "shell" || tool_name == "developer__shell";
  for (std::string_view key : shell ? kShellKeys : kOtherKeys) {
    auto it = arguments.find(std::string(key));
    if (it == arguments.end()) continue;
    if (it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (text.empty()) continue;
      return text;
    }
    return conversation::compact_json(*it);
  }
  return std::nullopt;
}

// Cuts a value down to its first line for the label. "ls -la\n" has its newline at 6 and size 7,
// so nothing follows it and "ls -la" is returned whole; "a\nb" has more after the newline and gets
// the ellipsis although it is short. Lengths are counted in bytes, not characters.
std::string shorten(const std::string& value) {
  auto end = value.find('\n');
  std::string first = value.substr(0, end);
  // Only a '\r' that belonged to a "\r\n" line end is dropped; one at the end of a value without a
  // newline stays.
  if (!first.empty() && first.back() == '\r' && end != std::string::npos) first.pop_back();
  const bool more_lines = end != std::string::npos && end + 1 < value.size();
  if (first.size() <= 60 && !more_lines) return first;
  return base::truncate_with_ellipsis(first, 57) + "\u2026";
}

// A non-negative integer below 2^32, as a line number.
std::optional<std::uint32_t> line_of(const Json& value) {
  // Unsigned and signed values are read through their own 64-bit type before the range check, so
  // the cast to 32 bits can't wrap: 4294967295 passes, 4294967296 and -1 give nothing. Fractions
  // match neither branch.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v < (std::uint64_t{1} << 32)) return static_cast<std::uint32_t>(v);
  } else if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0 && v < (std::int64_t{1} << 32)) return static_cast<std::uint32_t>(v);
  }
  return std::nullopt;
}

Json location(std::string path, std::optional<std::uint32_t> line) {
  Json out = Json::object();
  out["path"] = std::move(path);
  // The key is left out rather than written as null when the line is unknown.
  if (line) out["line"] = *line;
  return out;
}

// Locations a tool listed in its result's meta.
Json result_locations(const conversation::CallToolResult& result) {
  Json out = Json::array();
  if (!result.meta || !result.meta->is_object()) return out;
  auto it = result.meta->find("tool_locations");
  if (it == result.meta->end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    // A bad element is skipped without spoiling the others: one that is no object or lacks a
    // string path is dropped, while an unusable line costs only the line.
    if (!element.is_object()) continue;
    auto path = element.find("path");
    if (path == element.end() || !path->is_string()) continue;
    auto line = element.find("line");
    out.push_back(location(path->get<std::string>(), line == element.end() ? std::nullopt : line_of(*line)));
  }
  return out;
}

// The file a developer tool wrote, edited or read.
Json developer_locations(const conversation::ToolRequest* request) {
  Json out = Json::array();
  if (!request || !request->tool_call || !request->tool_call->arguments) return out;
  auto names = request->extension_and_tool_name();
  if (!names || names->extension != std::optional<std::string_view>("developer")) return out;
  const Json& args = *request->tool_call->arguments;
  if (!args.is_object()) return out;
  auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return out;
  if (names->tool == "write" || names->tool == "edit") {
    out.push_back(location(path->get<std::string>(), 1));
  } else if (names->tool == "read") {
    auto line = args.find("line");
    out.push_back(location(path->get<std::string>(), line == args.end() ? std::nullopt : line_of(*line)));
  }
  return out;
}

// The tool's own list wins over the guess from the arguments. An empty list, or one whose elements
// were all skipped, falls back to that guess, as does a null result.
Json locations_for(const conversation::CallToolResult* result, const conversation::ToolRequest* request) {
  if (result) {
    Json from_meta = result_locations(*result);
    if (!from_meta.empty()) return from_meta;
  }
  return developer_locations(request);
}

// Converts one result item and wraps it as {"type":"content","content":block}; gives nothing for
// kinds that can't be shown this way.
std::optional<Json> tool_content(const McpContent& item) {
  Json block = Json::object();
  if (const auto* t = std::get_if<conversation::TextContent>(&item)) {
    block["type"] = "text";
    block["text"] = t->text;
  } else if (const auto* i = std::get_if<conversation::ImageContent>(&item)) {
    block["type"] = "image";
    block["data"] = i->data;
    block["mimeType"] = i->mime_type;
  } else if (const auto* r = std::get_if<conversation::EmbeddedResource>(&item)) {
    Json resource = Json::object();
    std::visit(
        [&](const auto& c) {
          resource["uri"] = c.uri;
          if (c.mime_type) resource["mimeType"] = *c.mime_type;
          // The two kinds of resource contents share uri and mime type and differ only in carrying
          // text or blob, so one generic visitor serves both.
          if constexpr (std::is_same_v<std::decay_t<decltype(c)>, conversation::TextResourceContents>) {
            resource["text"] = c.text;
          } else {
            resource["blob"] = c.blob;
          }
        },
        r->resource);
    block["type"] = "resource";
    block["resource"] = std::move(resource);
  } else {
    return std::nullopt;  // audio and resource links have no counterpart
  }
  Json out = Json::object();
  out["type"] = "content";
  out["content"] = std::move(block);
  return out;
}

Json converted_content(const conversation::CallToolResult& result) {
  Json out = Json::array();
  for (const auto& item : result.content) {
    // Items without a counterpart are left out, so the array can be shorter than the result's
    // content, or empty.
    if (auto c = tool_content(item)) out.push_back(std::move(*c));
  }
  return out;
}

// Only a boolean true counts; a missing key, 1 or "true" leaves the result unmarked.
bool acp_aware(const conversation::CallToolResult& result) {
  if (!result.meta || !result.meta->is_object()) return false;
  auto it = result.meta->find("_tovan/acp-aware");
  return it != result.meta->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::string tool_call_label(std::string_view tool_name, const Json* arguments) {
  std::string base;
  if (auto pos = tool_name.find("__"); pos != std::string_view::npos) {
    base = underscores_to_blanks(tool_name.substr(0, pos)) + ": " + underscores_to_blanks(tool_name.substr(pos + 2));
  } else {
    base = underscores_to_blanks(tool_name);
  }
  if (!arguments || !arguments->is_object()) return base;
  // Takes the raw name, since the shell check compares it with its underscores still in place.
  auto value = label_value(tool_name, *arguments);
  if (!value) return base;
  return base + " \u00b7 " + shorten(*value);
}

// Describes a call that has just been made, so its status is pending. A request whose call could
// not be read still gets an entry, titled "error", without input or tool name.
Json build_tool_call(const conversation::ToolRequest& request, const Message& message, bool label_enrichment) {
  const bool is_call = request.tool_call.has_value();
  const std::string name = is_call ? request.tool_call->name : "error";
  // Points into the request, which must stay unchanged until rawInput is copied below.
  const Json* arguments = is_call && request.tool_call->arguments ? &*request.tool_call->arguments : nullptr;

  std::string title = tool_call_label(name, arguments);
  // A summary title replaces the computed label only when enrichment is on and the title is a
  // string.
  if (label_enrichment && request.tool_meta && request.tool_meta->is_object()) {
    auto it = request.tool_meta->find("tovan.toolSummary.title");
    if (it != request.tool_meta->end() && it->is_string()) title = it->get<std::string>();
  }

  Json meta = Json::object();
  if (is_call) {
    Json tool_call = Json::object();
    tool_call["toolName"] = name;
    auto names = request.extension_and_tool_name();
    if (names && names->extension) tool_call["extensionName"] = std::string(*names->extension);
    meta["tovan"] = Json{{"toolCall", std::move(tool_call)}};
  }
  // Runs after toolCall is in place, because it merges the message's entries into the same "tovan"
  // object.
  insert_message_meta(meta, message, message.metadata.steer);

  Json out = Json::object();
  out["sessionUpdate"] = "tool_call";
  out["toolCallId"] = request.id;
  out["title"] = std::move(title);
  out["kind"] = "other";
  out["status"] = "pending";
  if (arguments) out["rawInput"] = *arguments;
  out["_meta"] = std::move(meta);
  return out;
}

// Gives the fields that depend on the outcome. A failed response carries its error message as text
// and can take locations only from the request. An error result or a replay always has content;
// locations are added unless the result is ACP-aware. A live success that is ACP-aware gets
// neither. Structured content is passed on in all cases but the failed response.
Json build_tool_call_update_fields(const conversation::ToolResponse& response,
                                    const conversation::ToolRequest* request, bool replay) {
  Json out = Json::object();
  if (!response.tool_result) {
    out["status"] = "failed";
    Json text = Json::object();
    text["type"] = "text";
    text["text"] = response.tool_result.error().message;
    out["content"] = Json::array({Json{{"type", "content"}, {"content", std::move(text)}}});
    Json locations = locations_for(nullptr, request);
    if (!locations.empty()) out["locations"] = std::move(locations);
    return out;
  }
  const auto& result = *response.tool_result;
  const bool is_error = result.is_error.value_or(false);
  out["status"] = is_error ? "failed" : "completed";
  const bool aware = acp_aware(result);
  // On replay even an ACP-aware result has its content sent; only the locations stay out.
  if (replay || is_error) {
    out["content"] = converted_content(result);
    if (!aware) {
      Json locations = locations_for(&result, request);
      if (!locations.empty()) out["locations"] = std::move(locations);
    }
  } else if (!aware) {
    out["content"] = converted_content(result);
    Json locations = locations_for(&result, request);
    if (!locations.empty()) out["locations"] = std::move(locations);
  }
  if (result.structured_content) out["rawOutput"] = *result.structured_content;
  return out;
}

// Passes on what a tool put under one reserved key of its result's meta, whatever its type, nested
// in "tovan". Without that key the update gets no "_meta" at all.
std::optional<Json> tool_update_meta(const conversation::ToolResponse& response) {
  if (!response.tool_result || !response.tool_result->meta || !response.tool_result->meta->is_object()) {
    return std::nullopt;
  }
  const Json& meta = *response.tool_result->meta;
  auto it = meta.find("__tovan_tool_update_meta");
  if (it == meta.end()) return std::nullopt;
  return Json{{"tovan", *it}};
}

Json build_tool_call_update(const conversation::ToolResponse& response, const conversation::ToolRequest* request,
                             bool replay) {
  Json out = Json::object();
  out["sessionUpdate"] = "tool_call_update";
  out["toolCallId"] = response.id;
  Json fields = build_tool_call_update_fields(response, request, replay);
  // None of the merged keys (status, content, locations, rawOutput) is the same as one set above,
  // so nothing is overwritten.
  for (auto& [key, value] : fields.items()) out[key] = std::move(value);
  if (auto meta = tool_update_meta(response)) out["_meta"] = std::move(*meta);
  return out;
}

}  // namespace tovan::acp_protocol
