/*
 * Builds the JSON body of an OpenAI chat request from the model settings, system text,
 * conversation and tools. create_request splits an effort suffix from the model name and calls
 * build_request_body, which takes the name to send and the name to classify separately. The
 * classified name decides the role of the system message, the effort and which limits are sent.
 * The extra request parameters are applied last and so can replace earlier members, apart from a
 * few protected keys. Failures come back as an error string.
 */
#include <set>

#include "tovan/json/writer.hpp"
#include "tovan/wire_formats/openai.hpp"
#include "tovan/wire_formats/tools.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes outside ASCII.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Fits the setting to the levels used for each model. Off becomes "none" only for grok-4.3 names
// and "low" for the rest; grok-3-mini has no middle level here, so Medium on "Grok-3-mini" gives
// "high".
std::optional<std::string> grok_effort(std::string_view base, ThinkingEffort effort) {
  const std::string s = ascii_lower(base);
  const bool g43 = s.starts_with("grok-4.3");
  const bool mini = s.starts_with("grok-3-mini");
  switch (effort) {
    case ThinkingEffort::Off: return g43 ? "none" : "low";
    case ThinkingEffort::Low: return "low";
    case ThinkingEffort::Medium: return mini ? "high" : "medium";
    case ThinkingEffort::High:
    case ThinkingEffort::Max: return "high";
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, std::string> create_request(const ModelConfig& config, std::string_view system,
                                                std::vector<conversation::Message> messages,
                                                const std::vector<ToolDefinition>& tools, bool stream,
                                                const FormatOptions& options) {
  // The base name is sent, while the full name is passed on for classifying, so that
  // build_request_body can still find the effort in its suffix.
  const SplitName split = split_effort_suffix(config.model_name);
  return build_request_body(config, split.base, config.model_name, system, std::move(messages), tools, stream, options);
}

std::expected<Json, std::string> build_request_body(const ModelConfig& config, std::string_view model_to_send,
                                                    std::string_view model_to_classify, std::string_view system,
                                                    std::vector<conversation::Message> messages,
                                                    const std::vector<ToolDefinition>& tools, bool stream,
                                                    const FormatOptions& options) {
  // Tests the configured name, not the two names passed in, and matches every name that begins
  // this way.
  if (config.model_name.starts_with("o1-mini")) {
    return std::unexpected(std::string(
        "o1-mini model is not currently supported since tovan uses tool calling and o1-mini does not support it. "
        "Please use o1 or o3 models instead."));
  }
  const SplitName split = split_effort_suffix(model_to_classify);
  const bool reasoning = is_reasoning_model(split.base);
  const bool grok = is_grok_reasoning_model(split.base);
  const auto effort_setting = config.thinking_effort();
  std::optional<std::string> effort;
  // For reasoning models a configured effort wins and the suffix counts only when none is set.
  // Grok models use the setting alone, and for other models no effort is sent.
  if (reasoning) {
    effort = effort_setting ? supported_reasoning_effort(split.base, *effort_setting) : split.effort;
  } else if (grok && effort_setting) {
    effort = grok_effort(split.base, *effort_setting);
  }

  Json system_message = Json::object();
  // Reasoning models get the system text under the role "developer". This message is added first
  // even when the text is empty.
  system_message["role"] = reasoning ? "developer" : "system";
  system_message["content"] = std::string(system);
  Json chat = Json::array();
  chat.push_back(std::move(system_message));
  for (auto& m : format_messages(std::move(messages), options)) chat.push_back(std::move(m));

  Json tool_objects = Json::array();
  std::set<std::string, std::less<>> seen;
  for (const auto& t : tools) {
    // insert reports false for a name already seen, and one repeated name fails the whole request.
    if (!seen.insert(t.name).second) return std::unexpected("Duplicate tool name: " + t.name);
    Json fn = Json::object();
    fn["name"] = t.name;
    // A missing description is written as null, so the key is present for each tool.
    fn["description"] = t.description ? Json(*t.description) : Json(nullptr);
    fn["parameters"] = t.input_schema;
    Json obj = Json::object();
    obj["type"] = "function";
    obj["function"] = std::move(fn);
    tool_objects.push_back(std::move(obj));
  }
  // Has to run before the list is moved into the body below.
  validate_tool_schemas(tool_objects);

  Json body = Json::object();
  // The members live in one vector, whose growth copies each value it moves (their keys
  // are const): room for all of them up front, so the messages are never copied.
  body.get_ref<Json::object_t&>().reserve(
      12 + (config.request_params && config.request_params->is_object() ? config.request_params->size() : 0));
  // At most seven members are set from here to the request parameters, so the 12 reserved covers
  // them.
  body["model"] = std::string(model_to_send);
  body["messages"] = std::move(chat);
  if (effort) body["reasoning_effort"] = *effort;
  if (!tool_objects.empty()) body["tools"] = std::move(tool_objects);
  // The limit goes under a different key for reasoning models, and a configured temperature is
  // left out without an error. Grok models also lose the temperature but keep max_tokens.
  if (reasoning) {
    if (config.max_tokens) body["max_completion_tokens"] = *config.max_tokens;
  } else {
    if (config.temperature && !grok) body["temperature"] = json::widened_f32(*config.temperature);
    if (config.max_tokens) body["max_tokens"] = *config.max_tokens;
  }
  if (stream) {
    body["stream"] = true;
    // Asks for the token usage to be sent with the stream, which does not carry it by default.
    body["stream_options"] = Json{{"include_usage", true}};
  }
  if (config.request_params && config.request_params->is_object()) {
    for (const auto& [k, v] : config.request_params->items()) {
      // Skipped keys keep the values set above: a "model" among the parameters has no effect. Any
      // other key that is not internal is added, or replaces the member of that name, the tools
      // included.
      if (is_internal_request_param(k) || k == "model" || k == "messages" || k == "stream" || k == "stream_options") {
        continue;
      }
      body[k] = v;
    }
  }
  return body;
}

}  // namespace tovan::wire_formats::openai
