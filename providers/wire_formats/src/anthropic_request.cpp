/*
 * Builds the JSON body of an Anthropic Messages request from model settings, history, system text
 * and tools. Parameters in the config win over the caller's options, and the resolved values drive
 * both the message formatting and the thinking section. That section is filled in steps that test
 * whether "thinking" is already set, so their order matters. A separate reader gets the prefix
 * mismatch behavior back out of a finished body.
 */
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "tovan/base/text.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/wire_formats/thinking.hpp"
#include "tovan/provider/model_info.hpp"

namespace tovan::wire_formats::anthropic {

using namespace tovan::provider;

namespace {

// Matching ignores case, so "1H" gives OneHour. An unset or unknown value keeps the fallback.
std::optional<CacheTtl> cache_ttl_of(const ModelConfig& config, std::optional<CacheTtl> fallback) {
  const auto text = config.request_param_str("cache_ttl");
  if (!text) return fallback;
  const std::string lower = base::ascii_lower(*text);
  if (lower == "5m") return CacheTtl::FiveMinutes;
  if (lower == "1h") return CacheTtl::OneHour;
  return fallback;
}

// "off" returns an empty result on purpose: it switches the behavior off even when the fallback
// has one. Text that does not parse keeps the fallback.
std::optional<PrefixMismatchBehavior> behavior_of(const ModelConfig& config,
                                                  std::optional<PrefixMismatchBehavior> fallback) {
  const auto text = config.request_param_str("prefix_mismatch_behavior");
  if (!text) return fallback;
  if (*text == "off") return std::nullopt;
  auto parsed = conversation::prefix_mismatch_behavior_from_str(*text);
  return parsed ? std::optional(*parsed) : fallback;
}

// The budget never exceeds cap: with cap 3072, a budget of 16000 becomes 3072. The comparison is
// done in 64 bits because cap is signed and budget is unsigned. Callers check that cap is at least
// 1024 first.
Json enabled_thinking(std::int32_t cap, std::uint32_t budget) {
  Json t = Json::object();
  t["type"] = "enabled";
  t["budget_tokens"] = std::min<std::int64_t>(cap, budget);
  return t;
}

Json tool_objects(const std::vector<ToolDefinition>& tools) {
  Json out = Json::array();
  // The views point into the names held by tools, which outlives this set. For a repeated name the
  // first definition wins and later ones are skipped.
  std::unordered_set<std::string_view> seen;
  for (const auto& tool : tools) {
    if (!seen.insert(tool.name).second) continue;
    Json t = Json::object();
    t["name"] = tool.name;
    t["description"] = tool.description ? Json(*tool.description) : Json(nullptr);
    // An empty schema object is replaced by the smallest one that states its type; other schemas
    // pass through unchanged.
    if (tool.input_schema.is_object() && tool.input_schema.empty()) {
      t["input_schema"] = Json{{"type", "object"}};
    } else {
      t["input_schema"] = tool.input_schema;
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// Settings are resolved first, then messages and tools are formatted, and thinking comes last
// because it depends on max_tokens, the catalog record and the preserve flags.
std::expected<Json, std::string> create_request(std::string_view provider_name, const ModelConfig& config,
                                                std::string_view model, std::string_view system,
                                                const std::vector<conversation::Message>& messages,
                                                const std::vector<ToolDefinition>& tools,
                                                const AnthropicRequestOptions& options) {
  const bool preserve_context =
      config.request_param_bool("preserve_thinking_context").value_or(options.preserve_thinking_context);
  const bool preserve_unsigned =
      config.request_param_bool("preserve_unsigned_thinking").value_or(options.preserve_unsigned_thinking);
  const bool thinking_off =
      config.reasoning == false || config.thinking_effort() == ThinkingEffort::Off;
  const bool emit_clear = config.request_param_bool("emit_clear_thinking").value_or(options.emit_clear_thinking);
  const auto ttl = cache_ttl_of(config, options.cache_ttl);
  const auto behavior = behavior_of(config, options.prefix_mismatch_behavior);
  const bool disable_cache = config.request_param_bool("disable_prompt_cache").value_or(false);

  MessageFormatOptions fo;
  fo.replay_model = options.thinking_model.value_or(config.model_name);
  // Keeping the thinking context implies keeping thinking, so either setting turns this on.
  fo.preserve_any_thinking = preserve_unsigned || preserve_context;
  fo.preserve_thinking_context = preserve_context;
  fo.thinking_off = thinking_off;
  fo.emit_clear_thinking = emit_clear;
  fo.disable_prompt_cache = disable_cache;
  fo.strip_thinking = options.strip_thinking;
  fo.cache_ttl = ttl;
  fo.prefix_mismatch_behavior = behavior;

  Json tool_list = tool_objects(tools);
  // A cache marker covers the prompt up to and including its block, so one on the last tool covers
  // the whole list. It has to be added before tool_list is moved into the body.
  if (!disable_cache && !tool_list.empty()) tool_list.back()["cache_control"] = cache_control(ttl);

  const std::int32_t max_tokens = config.max_tokens.value_or(4096);
  // The lookup uses the configured model name, while the body carries the model argument; the two
  // may differ.
  const auto record = canonical_catalog().lookup_canonical_model(provider_name, config.model_name);

  Json body = Json::object();
  body["model"] = model;
  body["messages"] = Json(format_messages(messages, fo));
  body["max_tokens"] = max_tokens;
  if (!system.empty()) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = system;
    if (!disable_cache) block["cache_control"] = cache_control(ttl);
    body["system"] = Json::array({std::move(block)});
  }
  if (!tool_list.empty()) body["tools"] = std::move(tool_list);
  // Temperature is held back only when the catalog says the model does not take it. A model
  // without a record still gets it.
  if (config.temperature && !(record && record->temperature == false)) {
    body["temperature"] = json::widened_f32(*config.temperature);
  }

  // Keeps 1024 tokens of max_tokens out of the thinking budget: 4096 leaves a cap of 3072. The
  // subtraction is done in 64 bits and clamped, so a very low max_tokens cannot overflow.
  const std::int64_t wide_cap = static_cast<std::int64_t>(max_tokens) - 1024;
  const auto cap = static_cast<std::int32_t>(std::max<std::int64_t>(wide_cap, std::numeric_limits<std::int32_t>::min()));
  switch (thinking_type(provider_name, config)) {
    case ThinkingType::Adaptive: {
      body["thinking"] = Json{{"type", "adaptive"}};
      const auto effort = config.thinking_effort();
      // Adaptive thinking needs an effort word, so an unset or Off effort is sent as "high".
      const char* word = effort && *effort != ThinkingEffort::Off ? to_string(*effort) : "high";
      body["output_config"] = Json{{"effort", word}};
      break;
    }
    case ThinkingType::Enabled:
      // Enabled thinking needs a cap of at least 1024, that is max_tokens of 2048 or more. At 2047
      // the section is left out.
      if (cap >= 1024) body["thinking"] = enabled_thinking(cap, thinking_budget_tokens(config));
      break;
    case ThinkingType::Disabled: break;
  }
  if (preserve_context && !thinking_off) {
    // Preserved context turns thinking on even where the switch above added none, if the cap has
    // room. This must run before the "disabled" entry below, which would make the test fail.
    if (!body.contains("thinking") && cap >= 1024) body["thinking"] = enabled_thinking(cap, thinking_budget_tokens(config));
    if (emit_clear && body.contains("thinking") && body["thinking"].is_object()) body["thinking"]["clear_thinking"] = false;
  }
  // For a model whose catalog mode is adaptive, leaving the section out is not enough to state
  // that thinking is off, so it is written explicitly.
  if (!body.contains("thinking") && record && record->thinking_mode == ThinkingMode::Adaptive) {
    body["thinking"] = Json{{"type", "disabled"}};
  }
  if (behavior && body.contains("thinking") && body["thinking"].is_object()) {
    Json& thinking = body["thinking"];
    const auto type = thinking.find("type");
    // The binding is added to adaptive and enabled thinking but not to a disabled section.
    if (type == thinking.end() || *type != "disabled") {
      thinking["block_binding"] = Json{{"prefix_mismatch_behavior", conversation::to_text(*behavior)}};
    }
  }
  return body;
}

// Walks thinking, block_binding and prefix_mismatch_behavior in turn. A missing key, a non-object
// on the way, a non-string at the end or an unknown word all give an empty result.
std::optional<PrefixMismatchBehavior> prefix_mismatch_behavior_of(const Json& body) {
  const Json* at = &body;
  for (const char* key : {"thinking", "block_binding", "prefix_mismatch_behavior"}) {
    if (!at->is_object()) return std::nullopt;
    const auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  if (!at->is_string()) return std::nullopt;
  auto parsed = conversation::prefix_mismatch_behavior_from_str(at->get<std::string>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace tovan::wire_formats::anthropic
