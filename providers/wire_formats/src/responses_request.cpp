/*
 * Builds the JSON body of a Responses API request from model settings, a system prompt, a
 * conversation and tool definitions. create_responses_request splits the configured model name and
 * hands over to build_responses_body, which puts the system item first, has
 * messages_to_input_items append the conversation after it, and then adds the optional settings.
 * The effort suffix of the full model name and the settings in config together decide the
 * reasoning block. An invalid reasoning_mode makes the whole build return an error text instead of
 * a body.
 */
#include "tovan/json/writer.hpp"
#include "tovan/wire_formats/openai_responses_request.hpp"
#include "tovan/provider/model_names.hpp"
#include "tovan/base/try.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

// Changes A to Z and no other byte, so the result does not depend on the C locale and multi-byte
// UTF-8 text stays intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// `needle` standing alone in `name`: at its start or after '-' or '/', and at its end or
// before '-' or '/'.
bool has_name_part(std::string_view name, std::string_view needle) {
  // The search goes on one character past a rejected hit, so a later one can still match: in
  // "xgpt-5.6/gpt-5.6" the hit at 1 fails on the "x" before it and the hit at 9 is accepted.
  for (auto p = name.find(needle); p != std::string_view::npos; p = name.find(needle, p + 1)) {
    const auto end = p + needle.size();
    const bool starts = p == 0 || name[p - 1] == '-' || name[p - 1] == '/';
    const bool ends = end == name.size() || name[end] == '-' || name[end] == '/';
    if (starts && ends) return true;
  }
  return false;
}

// An effort suffix in the model name wins over config.thinking_effort(), and a model outside the
// reasoning family gets no effort from either source.
std::optional<std::string> effort_word(const ModelConfig& config, const SplitName& split) {
  if (!is_reasoning_model(split.base)) return std::nullopt;
  if (split.effort) {
    // "none" goes out as written: the mapping would turn it into "low" for older models.
    if (lower(*split.effort) == "none") return *split.effort;
    if (auto effort = parse_thinking_effort(*split.effort)) {
      if (auto word = supported_reasoning_effort(split.base, *effort)) return word;
    }
    // Reached when the suffix does not parse or has no supported word for this model; it is then
    // sent as written rather than dropped.
    return *split.effort;
  }
  if (auto effort = config.thinking_effort()) return supported_reasoning_effort(split.base, *effort);
  return std::nullopt;
}

// An unset parameter gives an empty optional, which leaves the field out. A value that is neither
// word, or a model that does not fit, gives an error. Case is ignored, so "Pro" is sent as "pro".
std::expected<std::optional<std::string>, std::string> reasoning_mode(const ModelConfig& config,
                                                                      std::string_view base) {
  auto value = config.request_param_str("reasoning_mode");
  if (!value) return std::nullopt;
  std::string mode = lower(*value);
  if (mode != "pro" && mode != "standard") {
    return std::unexpected("Invalid reasoning_mode '" + *value + "'. Supported values are: standard, pro");
  }
  const std::string name = lower(base);
  // Both spellings of the version are accepted. "openai/gpt-5.6-mini" passes, while "gpt-5.60"
  // fails because a "0" follows the match.
  if (!has_name_part(name, "gpt-5.6") && !has_name_part(name, "gpt-5-6")) {
    return std::unexpected(std::string("reasoning_mode is only supported for GPT-5.6 models"));
  }
  return mode;
}

Json system_item(std::string_view system) {
  Json part = Json::object();
  part["type"] = "input_text";
  part["text"] = std::string(system);
  Json item = Json::object();
  item["type"] = "message";
  item["role"] = "system";
  item["content"] = Json::array({std::move(part)});
  return item;
}

Json tool_object(const ToolDefinition& tool) {
  Json t = Json::object();
  t["type"] = "function";
  t["name"] = tool.name;
  t["description"] = tool.description ? Json(*tool.description) : Json(nullptr);
  t["parameters"] = tool.input_schema;
  t["strict"] = false;
  return t;
}

}  // namespace

// model is the name written into the body; full_model_name still carries any effort suffix and is
// used only to work out the reasoning settings.
std::expected<Json, std::string> build_responses_body(const ModelConfig& config, std::string_view model,
                                                      std::string_view full_model_name, std::string_view system,
                                                      const std::vector<conversation::Message>& messages,
                                                      const std::vector<ToolDefinition>& tools) {
  std::vector<Json> input;
  if (!system.empty()) input.push_back(system_item(system));
  messages_to_input_items(input, messages, config.supports_vision.value_or(false));

  const SplitName split = split_effort_suffix(full_model_name);
  const bool reasoning_family = is_reasoning_model(split.base);
  const std::optional<std::string> effort = effort_word(config, split);
  TOVAN_TRY(auto mode, reasoning_mode(config, split.base));

  Json body = Json::object();
  body["model"] = std::string(model);
  Json input_array = Json::array();
  for (auto& item : input) input_array.push_back(std::move(item));
  body["input"] = std::move(input_array);
  // Only a JSON boolean counts: a text "true" is not taken as consent to store.
  body["store"] = config.request_param_bool("store").value_or(false);
  // The summary is tied to the effort: a mode without an effort gives just {"mode":"pro"}.
  if (effort || mode) {
    Json r = Json::object();
    if (effort) {
      r["effort"] = *effort;
      r["summary"] = "auto";
    }
    if (mode) r["mode"] = *mode;
    body["reasoning"] = std::move(r);
  }
  if (!tools.empty()) {
    Json list = Json::array();
    for (const auto& tool : tools) list.push_back(tool_object(tool));
    body["tools"] = std::move(list);
  }
  // A configured temperature is left out for reasoning models.
  if (!reasoning_family && config.temperature) body["temperature"] = json::widened_f32(*config.temperature);
  if (config.max_tokens) body["max_output_tokens"] = *config.max_tokens;
  return body;
}

std::expected<Json, std::string> create_responses_request(const ModelConfig& config, std::string_view system,
                                                          const std::vector<conversation::Message>& messages,
                                                          const std::vector<ToolDefinition>& tools) {
  const SplitName split = split_effort_suffix(config.model_name);
  return build_responses_body(config, split.base, config.model_name, system, messages, tools);
}

}  // namespace tovan::wire_formats::openai_responses
