/*
 * Reads typed values out of a model configuration's free-form request parameters, builds changed
 * configurations, and converts the whole to and from JSON. The readers go through param(), so a
 * missing parameter set, one that is not an object and an absent key all look alike, and a value
 * of the wrong type gives an empty optional instead of an error. The building functions are
 * rvalue-qualified: they change the object in place and move it out, so one configuration passes
 * along a chain of calls and the caller has to take the result.
 */
#include "tovan/provider/model_config.hpp"

#include <cmath>
#include <limits>

#include "tovan/json/writer.hpp"

namespace tovan::provider {

const char* to_string(ThinkingEffort effort) {
  switch (effort) {
    case ThinkingEffort::Off: return "off";
    case ThinkingEffort::Low: return "low";
    case ThinkingEffort::Medium: return "medium";
    case ThinkingEffort::High: return "high";
    case ThinkingEffort::Max: return "max";
  }
  // Reached only when the enum holds a number outside its named values, for instance after a cast.
  return "off";
}

// Several words share a level: "none" and "disabled" give Off, "xhigh" gives Max. Spaces are not
// trimmed, so " low" is an error, and the error quotes the lower-cased text, not the caller's
// spelling.
std::expected<ThinkingEffort, std::string> parse_thinking_effort(std::string_view text) {
  // ASCII lower-casing: every accepted word is ASCII, and other text is only quoted back.
  std::string lower(text);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (lower == "off" || lower == "none" || lower == "disabled") return ThinkingEffort::Off;
  if (lower == "low") return ThinkingEffort::Low;
  if (lower == "med" || lower == "medium") return ThinkingEffort::Medium;
  if (lower == "high") return ThinkingEffort::High;
  if (lower == "max" || lower == "xhigh") return ThinkingEffort::Max;
  return std::unexpected("unknown thinking effort: '" + lower + "'");
}

namespace {
// The pointer refers into c.request_params and is good only until that object is changed. A key
// holding JSON null gives a non-null pointer, so the readers still have to check the type.
const Json* param(const ModelConfig& c, std::string_view key) {
  if (!c.request_params || !c.request_params->is_object()) {
    return nullptr;
  }
  auto it = c.request_params->find(key);
  return it == c.request_params->end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> ModelConfig::request_param_str(std::string_view key) const {
  const Json* v = param(*this, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> ModelConfig::request_param_bool(std::string_view key) const {
  const Json* v = param(*this, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Takes a real boolean or exactly the strings "true" and "false". "True", "1" and the number 1
// give no value, which lets a caller tell an unusable setting from an explicit false.
std::optional<bool> ModelConfig::request_param_flag(std::string_view key) const {
  if (auto b = request_param_bool(key)) return b;
  const Json* v = param(*this, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_string() && *v == "true") return true;
  if (v->is_string() && *v == "false") return false;
  return std::nullopt;
}

std::optional<std::int32_t> ModelConfig::request_param_i32(std::string_view key) const {
  const Json* v = param(*this, key);
  if (v == nullptr) return std::nullopt;
  // Unsigned values come first because the JSON library also counts them as integers; read as
  // signed 64-bit, a huge one could wrap to a negative number and pass the range test below.
  // 2147483647 is returned, 2147483648 gives no value.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(u);
    return std::nullopt;
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(i);
    }
  }
  // Floating-point numbers end here too, so 5.0 is not taken as 5.
  return std::nullopt;
}

std::optional<ThinkingEffort> ModelConfig::thinking_effort() const {
  auto text = request_param_str("thinking_effort");
  if (!text) return std::nullopt;
  auto effort = parse_thinking_effort(*text);
  // The parse error is dropped: a word nobody knows reads the same as no setting.
  if (!effort) return std::nullopt;
  return *effort;
}

// Keys in params win over those already present, and the merge is one level deep: {"a":1,"b":2}
// merged with {"b":3} gives {"a":1,"b":3}, while a nested object is replaced whole. Params that
// are not an object add nothing, but request_params is still an object afterwards.
ModelConfig ModelConfig::merge_request_params(const Json& params) && {
  if (!request_params || !request_params->is_object()) {
    request_params = params.is_object() ? params : Json::object();
    return std::move(*this);
  }
  if (params.is_object()) {
    for (const auto& [k, v] : params.items()) {
      (*request_params)[k] = v;
    }
  }
  return std::move(*this);
}

ModelConfig ModelConfig::with_cache_ttl(std::string ttl) && {
  Json p = Json::object();
  p["cache_ttl"] = std::move(ttl);
  return std::move(*this).merge_request_params(p);
}

// Stores the word from to_string(), which parse_thinking_effort() accepts for each level, so
// thinking_effort() reads back the same value.
ModelConfig ModelConfig::with_thinking_effort(ThinkingEffort effort) && {
  if (!request_params || !request_params->is_object()) {
    request_params = Json::object();
  }
  (*request_params)["thinking_effort"] = to_string(effort);
  return std::move(*this);
}

ModelConfig ModelConfig::with_default_thinking_effort(std::optional<ThinkingEffort> effort) && {
  // The test is for a string, not for a valid word: an unknown word already set keeps the default
  // out, while a non-string value counts as unset and is overwritten.
  if (!effort || request_param_str("thinking_effort")) return std::move(*this);
  return std::move(*this).with_thinking_effort(*effort);
}

// Precedence runs from this configuration's own keys down to the source's, with extra above both.
// If this has thinking_effort "low", the source "high" and extra "max", the copy loop leaves "low"
// and the merge then makes it "max". A null source is allowed and copies nothing.
ModelConfig ModelConfig::inherit_thinking_params(const ModelConfig* source, std::optional<Json> extra) && {
  if (source != nullptr && source->request_params && source->request_params->is_object()) {
    for (const char* key : {"thinking_effort", "thinking_budget", "budget_tokens", "enable_thinking",
                            "preserve_thinking_context", "preserve_unsigned_thinking"}) {
      const auto from = source->request_params->find(key);
      if (from == source->request_params->end()) continue;
      // The object is made only once there is a key to copy, so a configuration that inherits
      // nothing keeps its parameters unset and to_json() leaves them out.
      if (!request_params || !request_params->is_object()) request_params = Json::object();
      if (!request_params->contains(key)) (*request_params)[key] = *from;
    }
  }
  if (extra) return std::move(*this).merge_request_params(*extra);
  return std::move(*this);
}

// Only rewrites a lifetime that is already there: "1h" becomes "5m", but a configuration without
// cache_ttl does not gain one.
ModelConfig ModelConfig::with_default_cache_ttl() && {
  const auto ttl = request_param_str("cache_ttl");
  if (ttl && *ttl != "5m") return std::move(*this).with_cache_ttl("5m");
  return std::move(*this);
}

ModelConfig ModelConfig::with_toolshim_model(std::optional<std::string> model) && {
  toolshim_model = std::move(model);
  return std::move(*this);
}

// Unset values take two forms here: temperature, max_tokens and toolshim_model are written as
// null, while request_params, reasoning and supports_vision are left out. The reader below accepts
// both.
Json to_json(const ModelConfig& c) {
  Json j = Json::object();
  j["model_name"] = c.model_name;
  j["temperature"] = c.temperature ? json::widened_f32(*c.temperature) : Json(nullptr);
  j["max_tokens"] = c.max_tokens ? Json(*c.max_tokens) : Json(nullptr);
  j["toolshim"] = c.toolshim;
  j["toolshim_model"] = c.toolshim_model ? Json(*c.toolshim_model) : Json(nullptr);
  if (c.request_params) j["request_params"] = *c.request_params;
  if (c.reasoning) j["reasoning"] = *c.reasoning;
  if (c.supports_vision) j["supports_vision"] = *c.supports_vision;
  return j;
}

std::expected<ModelConfig, std::string> model_config_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid type: expected struct ModelConfig"));
  ModelConfig c;
  // Null counts as absent, so the nulls written by to_json() come back as empty optionals, and a
  // null model_name is reported as missing.
  auto field = [&](const char* key) -> const Json* {
    auto it = v.find(key);
    return (it == v.end() || it->is_null()) ? nullptr : &*it;
  };
  try {
    const Json* name = field("model_name");
    if (name == nullptr) return std::unexpected(std::string("missing field `model_name`"));
    c.model_name = name->get<std::string>();
    const Json* shim = field("toolshim");
    if (shim == nullptr) return std::unexpected(std::string("missing field `toolshim`"));
    c.toolshim = shim->get<bool>();
    if (const Json* t = field("temperature")) c.temperature = t->get<float>();
    if (const Json* t = field("max_tokens")) c.max_tokens = t->get<std::int32_t>();
    if (const Json* t = field("toolshim_model")) c.toolshim_model = t->get<std::string>();
    if (const Json* t = field("request_params")) {
      // Checked by hand because copying a Json value succeeds for any type; the other fields rely
      // on get() throwing on a mismatch, which the catch below turns into the error text.
      if (!t->is_object()) return std::unexpected(std::string("invalid type: expected a map"));
      c.request_params = *t;
    }
    if (const Json* t = field("reasoning")) c.reasoning = t->get<bool>();
    if (const Json* t = field("supports_vision")) c.supports_vision = t->get<bool>();
    if (const Json* t = field("context_limit")) c.context_limit = t->get<std::uint64_t>();
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return c;
}

}  // namespace tovan::provider
