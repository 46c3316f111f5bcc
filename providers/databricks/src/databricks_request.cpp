/*
 * Builds the JSON body of a chat-completions request for a Databricks endpoint. create_request
 * rejects what it cannot serve, assembles the system prompt, the formatted messages and the tools,
 * and then sets thinking, temperature and token limit to suit the model family. Cache markers need
 * the messages and tools in place, so they follow. The user's own request parameters come last and
 * override whatever was set before.
 */
#include <set>

#include "tovan/base/try.hpp"
#include "tovan/conversation/cache_semantics.hpp"
#include "tovan/databricks/wire_format.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/wire_formats/thinking.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::databricks::wire {

using namespace tovan::provider;
using namespace tovan::wire_formats;

namespace {

constexpr std::string_view kProvider = "databricks";
constexpr std::int32_t kDefaultMaxTokens = 4096;

bool has_properties(const Json& schema) {
  if (!schema.is_object()) return false;
  auto it = schema.find("properties");
  return it != schema.end() && it->is_object() && !it->empty();
}

// Only the JSON boolean true turns the markers off; a text "true" does not.
std::expected<Json, std::string> tool_objects(const std::vector<ToolDefinition>& tools) {
  Json out = Json::array();
  std::set<std::string, std::less<>> seen;
  for (const auto& t : tools) {
    // The first repeated name fails the whole request; no partial tool list is returned.
    if (!seen.insert(t.name).second) return std::unexpected("Duplicate tool name: " + t.name);
    Json fn = Json::object();
    fn["name"] = t.name;
    fn["description"] = t.description ? Json(*t.description) : Json(nullptr);
    // A tool without arguments, such as one whose schema is {"type":"object"} or has empty
    // properties, gets no "parameters" key.
    if (has_properties(t.input_schema)) fn["parameters"] = t.input_schema;
    Json obj = Json::object();
    obj["type"] = "function";
    obj["function"] = std::move(fn);
    out.push_back(std::move(obj));
  }
  validate_tool_schemas(out);
  return out;
}

}  // namespace

std::expected<Json, std::string> create_request(const ModelConfig& config, std::string_view system,
                                                const std::vector<conversation::Message>& messages,
                                                const std::vector<ToolDefinition>& tools, ImageFormat image_format) {
  if (config.model_name.starts_with("o1-mini")) {
    return std::unexpected(std::string(
        "o1-mini model is not currently supported since tovan uses tool calling and o1-mini does not support it. "
        "Please use o1 or o3 models instead."));
  }
  const SplitName split = split_effort_suffix(config.model_name);
  const bool reasoning_name = is_reasoning_model(split.base);
  const auto effort = config.thinking_effort();
  std::optional<std::string> effort_word;
  // A configured effort wins over the one in the name's suffix. The suffix is not consulted again
  // if the model supports no matching effort, and the field is then left out.
  if (reasoning_name) effort_word = effort ? supported_reasoning_effort(split.base, *effort) : split.effort;

  Json chat = Json::array();
  chat.push_back(to_json(DatabricksMessage{Json(std::string(system)), "system", std::nullopt, std::nullopt}));
  // An unset supports_vision counts as no vision, so images are replaced by notes unless support
  // is stated.
  for (const auto& m : format_messages(messages, image_format, config.model_name, config.supports_vision == true)) {
    chat.push_back(to_json(m));
  }
  TOVAN_TRY(auto tool_list, tool_objects(tools));

  Json body = Json::object();
  body["model"] = split.base;
  body["messages"] = std::move(chat);
  if (effort_word) body["reasoning_effort"] = *effort_word;
  if (!tool_list.empty()) body["tools"] = std::move(tool_list);

  const auto record = canonical_catalog().lookup_canonical_model(kProvider, config.model_name);
  const std::int32_t limit = config.max_tokens.value_or(kDefaultMaxTokens);
  auto temperature_rule = [&] {
    // A model without a catalog record, or with a record silent on temperature, is taken to accept
    // it; only a recorded false holds the value back.
    if (config.temperature && (!record || record->temperature.value_or(true))) {
      body["temperature"] = json::widened_f32(*config.temperature);
    }
  };
  const bool claude = config.model_name.find("claude") != std::string::npos;
  if (claude) {
    switch (thinking_type(kProvider, config)) {
      case ThinkingType::Adaptive: {
        // Both an unset effort and Off become High here, since adaptive thinking is sent with a
        // definite effort.
        const ThinkingEffort shown = effort && *effort != ThinkingEffort::Off ? *effort : ThinkingEffort::High;
        body["thinking"] = Json{{"type", "adaptive"}};
        body["output_config"] = Json{{"effort", to_string(shown)}};
        body["max_completion_tokens"] = limit;
        break;
      }
      case ThinkingType::Enabled: {
        const std::uint32_t budget = thinking_budget_tokens(config);
        // Claude counts thinking against max_tokens, so the budget is added to leave the answer
        // its full limit: 4096 plus a budget of 2048 sends 6144. The sum is done in 64 bits so
        // that it cannot overflow.
        body["max_tokens"] = static_cast<std::int64_t>(limit) + budget;
        Json thinking = Json::object();
        thinking["type"] = "enabled";
        thinking["budget_tokens"] = budget;
        body["thinking"] = std::move(thinking);
        body["temperature"] = 2;
        break;
      }
      case ThinkingType::Disabled:
        // Models recorded as adaptive are told explicitly that thinking is off; for others the
        // field is simply absent.
        if (record && record->thinking_mode == ThinkingMode::Adaptive) body["thinking"] = Json{{"type", "disabled"}};
        temperature_rule();
        body["max_completion_tokens"] = limit;
        break;
    }
  } else {
    // A configured temperature is silently dropped for reasoning models.
    if (!reasoning_name) temperature_rule();
    body["max_completion_tokens"] = limit;
  }

  if (claude && config.request_param_bool("disable_prompt_cache") != true) conversation::apply_cache_control(body);

  if (config.request_params && config.request_params->is_object()) {
    // Internal parameters are held back from the endpoint. The others replace by top-level key
    // without merging: a "thinking" object given here takes the place of the whole one built
    // above.
    for (const auto& [k, v] : config.request_params->items()) {
      if (!is_internal_request_param(k)) body[k] = v;
    }
  }
  return body;
}

}  // namespace tovan::databricks::wire
