#include "tovan/agent/response_dispatch.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/extension_manager/tool_metadata.hpp>

namespace tovan::agent {
namespace {

using conversation::Json;
using conversation::MessageContent;
using conversation::ToolRequest;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool answers_to(const AdvertisedTool& tool, std::string_view wanted) {
  if (tool.name == wanted) {
    return true;
  }
  if (auto split = tool.name.find("__"); split != std::string::npos) {
    if (tool.name.substr(0, split) + "." + tool.name.substr(split + 2) == wanted) {
      return true;
    }
  }
  return tool.extension && (*tool.extension + "." + tool.name == wanted || *tool.extension + "__" + tool.name == wanted);
}

// A decimal number with optional sign and exponent, or inf, infinity or nan in any case;
// nothing else (no blanks, no hexadecimal).
std::optional<double> parse_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string word = lower(body);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
    ++i;
    ++digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0) {
    return std::nullopt;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      ++i;
    }
    std::size_t exponent = 0;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) {
      ++i;
      ++exponent;
    }
    if (exponent == 0) {
      return std::nullopt;
    }
  }
  if (i != body.size()) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double: infinite; too small: zero, with the sign kept.
    bool huge = body.find_first_of("eE") == std::string_view::npos ||
                body[body.find_first_of("eE") + 1] != '-';
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

Json number_value(double value) {
  if (!std::isfinite(value)) {
    return Json(nullptr);
  }
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::trunc(value) == value && std::fabs(value) <= kTwo63) {
    if (value >= kTwo63) {
      return Json(std::numeric_limits<std::int64_t>::max());
    }
    return Json(static_cast<std::int64_t>(value));
  }
  return Json(value);
}

std::optional<Json> coerce_text(const std::string& text, const Json& type) {
  auto as_number = [&]() -> std::optional<Json> {
    auto number = parse_number(text);
    return number ? std::optional<Json>(number_value(*number)) : std::nullopt;
  };
  auto as_boolean = [&]() -> std::optional<Json> {
    std::string word = lower(text);
    if (word == "true" || word == "false") {
      return Json(word == "true");
    }
    return std::nullopt;
  };
  if (type.is_string()) {
    const auto& name = type.get_ref<const std::string&>();
    if (name == "number" || name == "integer") {
      return as_number();
    }
    if (name == "boolean") {
      return as_boolean();
    }
    return std::nullopt;
  }
  if (type.is_array()) {
    for (const auto& entry : type) {
      if (!entry.is_string()) {
        continue;
      }
      const auto& name = entry.get_ref<const std::string&>();
      std::optional<Json> converted;
      if (name == "number" || name == "integer") {
        converted = as_number();
      } else if (name == "boolean") {
        converted = as_boolean();
      }
      if (converted) {
        return converted;
      }
    }
  }
  return std::nullopt;
}

bool marked_external(const std::optional<Json>& metadata) {
  if (!metadata || !metadata->is_object()) {
    return false;
  }
  auto it = metadata->find(kExternalDispatchMetaKey);
  return it != metadata->end() && it->is_boolean() && it->get<bool>();
}

// Run elsewhere: a tool the front end carries out, or a call a provider that runs its
// own tools only reports.
bool external_dispatch(const ToolRequest& request) {
  return marked_external(request.metadata) || marked_external(request.tool_meta);
}

struct KnownTool {
  AdvertisedTool names;
  const Json* schema = nullptr;
  const Json* meta = nullptr;
};

ToolRequest repair_tool_request(ToolRequest request, const std::vector<KnownTool>& known,
                                const std::vector<AdvertisedTool>& names) {
  const bool external = external_dispatch(request);
  if (!request.tool_call) {
    return request;
  }
  auto& call = *request.tool_call;
  if (auto repaired = repaired_tool_name(call.name, names)) {
    call.name = std::move(*repaired);
  }
  auto tool = std::find_if(known.begin(), known.end(), [&](const KnownTool& t) { return t.names.name == call.name; });
  if (tool == known.end()) {
    if (!external) {
      conversation::ErrorData error;
      error.code = conversation::kInvalidRequest;
      error.message = fmt::format("Tool '{}' was not advertised for this model turn", call.name);
      request.tool_call = std::unexpected(std::move(error));
    }
    return request;
  }
  call.arguments = coerce_arguments_to_schema(call.arguments, *tool->schema);
  // The tool's own "_meta" (owner, front-end marks) goes with the request's tool_meta;
  // `metadata` holds only what the provider sent and is written back to it.
  if (tool->meta) {
    if (!request.tool_meta) {
      request.tool_meta = *tool->meta;
    } else if (request.tool_meta->is_object() && tool->meta->is_object()) {
      for (const auto& [key, value] : tool->meta->items()) {
        if (!request.tool_meta->contains(key)) {
          (*request.tool_meta)[key] = value;
        }
      }
    }
  }
  return request;
}

}  // namespace

std::optional<std::string> repaired_tool_name(std::string_view called, std::span<const AdvertisedTool> tools) {
  if (std::any_of(tools.begin(), tools.end(), [&](const AdvertisedTool& t) { return t.name == called; })) {
    return std::nullopt;
  }
  std::string_view wanted = base::trim_whitespace(called, base::Whitespace::ascii);
  if (wanted.starts_with("functions.") || wanted.starts_with("functions:")) {
    wanted.remove_prefix(10);
  }
  const AdvertisedTool* candidate = nullptr;
  for (const auto& tool : tools) {
    if (!answers_to(tool, wanted)) {
      continue;
    }
    if (!candidate) {
      candidate = &tool;
    } else if (candidate->name != tool.name) {
      return std::nullopt;
    }
  }
  if (!candidate) {
    return std::nullopt;
  }
  return candidate->name;
}

std::optional<Json> coerce_arguments_to_schema(const std::optional<Json>& arguments, const Json& schema) {
  if (!arguments) {
    return std::nullopt;
  }
  if (!schema.is_object()) {
    return std::nullopt;
  }
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) {
    return std::nullopt;
  }
  if (!arguments->is_object()) {
    return arguments;
  }
  Json out = Json::object();
  for (const auto& [key, value] : arguments->items()) {
    out[key] = value;
    if (!value.is_string()) {
      continue;
    }
    auto property = properties->find(key);
    if (property == properties->end() || !property->is_object()) {
      continue;
    }
    auto type = property->find("type");
    if (type == property->end()) {
      continue;
    }
    if (auto converted = coerce_text(value.get_ref<const std::string&>(), *type)) {
      out[key] = std::move(*converted);
    }
  }
  return out;
}

DispatchReady prepare_response_for_dispatch(const conversation::Message& response, const std::vector<mcp::Tool>& tools,
                                            const std::vector<provider::ToolDefinition>& shim_tools,
                                            bool drop_thinking) {
  std::vector<KnownTool> known;
  known.reserve(tools.size() + shim_tools.size());
  for (const auto& tool : tools) {
    known.push_back({{tool.name, extension_manager::extension_name_from_meta(tool)},
                     &tool.input_schema,
                     extension_manager::tool_meta(tool)});
  }
  for (const auto& tool : shim_tools) {
    known.push_back({{tool.name, std::nullopt}, &tool.input_schema, nullptr});
  }
  std::vector<AdvertisedTool> names;
  names.reserve(known.size());
  for (const auto& k : known) {
    names.push_back(k.names);
  }

  std::vector<ToolRequest> requests;
  std::set<std::string, std::less<>> seen;
  for (const auto& item : response.content) {
    if (const auto* request = std::get_if<ToolRequest>(&item)) {
      ToolRequest repaired = repair_tool_request(*request, known, names);
      if (seen.insert(repaired.id).second) {
        requests.push_back(std::move(repaired));
      }
    }
  }
  const bool drop = drop_thinking && !requests.empty();

  DispatchReady ready;
  ready.message.id = response.id;
  ready.message.role = response.role;
  ready.message.created = response.created;
  ready.message.metadata.output_token_limit_reached = response.metadata.output_token_limit_reached;
  std::size_t next = 0;
  for (const auto& item : response.content) {
    if (std::holds_alternative<conversation::TextContent>(item) ||
        std::holds_alternative<conversation::ImageContent>(item) ||
        std::holds_alternative<conversation::ToolResponse>(item)) {
      if (auto kept = conversation::filter_by_audience(item, conversation::Role::User)) {
        ready.message.content.push_back(std::move(*kept));
      }
    } else if (const auto* request = std::get_if<ToolRequest>(&item)) {
      if (next < requests.size() && requests[next].id == request->id) {
        ready.message.content.emplace_back(requests[next]);
        ++next;
      }
    } else if (std::holds_alternative<conversation::ThinkingContent>(item) ||
               std::holds_alternative<conversation::RedactedThinkingContent>(item)) {
      if (!drop) {
        ready.message.content.push_back(item);
      }
    } else {
      ready.message.content.push_back(item);
    }
  }
  for (auto& request : requests) {
    if (!external_dispatch(request)) {
      ready.to_run.push_back(std::move(request));
    }
  }
  return ready;
}

}  // namespace tovan::agent
