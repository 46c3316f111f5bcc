// The file form of a provider definition, as custom provider files are written and read
// back: every member in a fixed order, so files written by different versions compare.

#include <cmath>

#include "tovan/base/json.hpp"
#include "tovan/provider_registry/declarative_config.hpp"

namespace tovan::provider_registry {
namespace {


// Writing null keeps the key visible in the file, and Reader::field takes null as absent, so an
// unset value reads back as unset.
template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// JSON has no form for NaN or infinity, so such a cost is written as null and reads back as no
// cost.
Json cost(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

// Three members, `resolved_model`, `thinking_preservation_format` and `request_params`, are left
// out when unset; the others are written in every case, as null if need be.
Json model_json(const provider::ModelInfo& m) {
  Json j;
  j["name"] = m.name;
  if (m.resolved_model) j["resolved_model"] = *m.resolved_model;
  j["context_limit"] = or_null(m.context_limit);
  j["input_token_cost"] = cost(m.input_token_cost);
  j["output_token_cost"] = cost(m.output_token_cost);
  j["currency"] = or_null(m.currency);
  j["supports_cache_control"] = or_null(m.supports_cache_control);
  // An unset value is written as false, the same value model_from_json gives when the key is
  // absent.
  j["reasoning"] = m.reasoning.value_or(false);
  if (m.thinking_preservation_format) j["thinking_preservation_format"] = *m.thinking_preservation_format;
  if (m.request_params) j["request_params"] = *m.request_params;
  return j;
}

Json env_var_json(const EnvVarConfig& v) {
  Json j;
  j["name"] = v.name;
  j["required"] = v.required;
  j["secret"] = v.secret;
  j["primary"] = or_null(v.primary);
  j["description"] = or_null(v.description);
  j["default"] = or_null(v.default_value);
  return j;
}

// Has to satisfy the strict setup_from_json: values it refuses as null, such as `acp` and
// `aliases`, are written as real values, and only optional texts may become null. The three
// enumeration strings are written as stored, so they must already hold accepted spellings.
Json setup_json(const provider::ProviderSetupMetadata& s) {
  Json j;
  j["category"] = s.category;
  j["acp"] = s.acp;
  j["setup_method"] = s.setup_method;
  j["group"] = s.group;
  j["docs_url"] = or_null(s.docs_url);
  j["aliases"] = s.aliases;
  j["native_connect_query"] = or_null(s.native_connect_query);
  j["binary_name"] = or_null(s.binary_name);
  // All three flags are written even when false, because the reader reports any absent one as
  // missing.
  j["setup_capabilities"] = Json{{"install", s.setup_capabilities.install},
                                         {"auth", s.setup_capabilities.auth},
                                         {"auth_status", s.setup_capabilities.auth_status}};
  j["show_only_when_installed"] = s.show_only_when_installed;
  // Starts as an explicit array: a default Json is null, and the reader refuses null for
  // `field_overrides`, so an empty list must come out as [].
  Json overrides = Json::array();
  for (const auto& o : s.field_overrides) {
    overrides.push_back(Json{{"key", o.key},
                                     {"label", o.label},
                                     {"placeholder", or_null(o.placeholder)},
                                     {"default_value", or_null(o.default_value)}});
  }
  j["field_overrides"] = std::move(overrides);
  return j;
}

}  // namespace

Json DeclarativeProviderConfig::to_json() const {
  Json j;
  j["name"] = name;
  // Uses the short name, so a definition read with "openai_compatible" is written back as
  // "openai"; both parse to the same engine.
  j["engine"] = std::string(to_string(engine));
  j["display_name"] = display_name;
  j["description"] = or_null(description);
  j["api_key_env"] = api_key_env;
  j["base_url"] = base_url;
  Json list = Json::array();
  for (const auto& m : models) list.push_back(model_json(m));
  j["models"] = std::move(list);
  j["headers"] = headers ? Json(*headers) : Json(nullptr);
  j["session_id_header_override"] = or_null(session_id_header_override);
  j["timeout_seconds"] = or_null(timeout_seconds);
  j["supports_streaming"] = or_null(supports_streaming);
  j["requires_auth"] = requires_auth;
  j["catalog_provider_id"] = or_null(catalog_provider_id);
  j["base_path"] = or_null(base_path);
  // Keeps an unset list (null) distinct from a set but empty one ([]), as from_json does.
  if (env_vars) {
    Json vars = Json::array();
    for (const auto& v : *env_vars) vars.push_back(env_var_json(v));
    j["env_vars"] = std::move(vars);
  } else {
    j["env_vars"] = nullptr;
  }
  j["auth"] = auth ? auth->to_json() : Json(nullptr);
  j["dynamic_models"] = or_null(dynamic_models);
  j["skip_canonical_filtering"] = skip_canonical_filtering;
  j["model_doc_link"] = or_null(model_doc_link);
  j["setup_steps"] = setup_steps;
  j["toolshim"] = toolshim;
  // Written even when it equals the engine's default, so reading back takes the stored value: an
  // OpenAI definition with false stays false instead of being derived as true.
  j["preserves_thinking"] = preserves_thinking;
  j["emit_clear_thinking"] = emit_clear_thinking;
  j["setup"] = setup ? setup_json(*setup) : Json(nullptr);
  return j;
}

std::string DeclarativeProviderConfig::to_file_text() const {
  // Invalid UTF-8 in a field is replaced rather than making the whole file unwritable.
  return to_json().dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tovan::provider_registry
