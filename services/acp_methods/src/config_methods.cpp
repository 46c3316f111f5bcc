/*
 * Serves the requests that read and change the stored configuration, the default provider and
 * model, and the preferences. The public coroutines at the end decode the params into a request
 * record, then call a function of the unnamed namespace that works on the global Config and
 * returns a Json answer or a protocol error. The provider and model keys can take a path of their
 * own through config::providers, so that provider and model stay matched. Preferences are table
 * driven: a decoded name becomes an index into kPreferences, which supplies the config key and the
 * check for new values.
 */
#include "tovan/acp_methods/config_methods.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/all_values.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/json/variant.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::config_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace cp = config::providers;

// Configuration failures reach the caller as internal errors, while input the caller can correct
// is answered with invalid_params, for example through rejected().
acp_protocol::Error config_error(const config::ConfigError& e) { return acp_protocol::internal_error(Json(e.message())); }
acp_protocol::Error config_error(std::string_view context, const config::ConfigError& e) {
  return acp_protocol::internal_error_with_context(context, e.message());
}

// ---- request records ----

struct ConfigKeyRequest {
  std::string key;
  bool is_secret = false;
};

// Fills the fields that the read and remove records inherit from ConfigKeyRequest, so T has to
// offer key and is_secret. The reads are not tested one by one: finish() decides whether the
// record or an error comes back.
template <class T>
json::Result<T> key_request(const json::Node& node, std::string_view name) {
  json::ObjectReader r(node, name, acp_protocol::kCustomRecord);
  T out;
  out.key = r.required<std::string>("key");
  out.is_secret = r.defaulted<bool>("isSecret", false);
  return r.finish(std::move(out));
}

struct ConfigReadRequest : ConfigKeyRequest {
  static json::Result<ConfigReadRequest> from_json(const json::Node& n) {
    return key_request<ConfigReadRequest>(n, "struct ConfigReadRequest");
  }
};
struct ConfigRemoveRequest : ConfigKeyRequest {
  static json::Result<ConfigRemoveRequest> from_json(const json::Node& n) {
    return key_request<ConfigRemoveRequest>(n, "struct ConfigRemoveRequest");
  }
};

struct ConfigUpsertRequest {
  std::string key;
  Json value;
  bool is_secret = false;
  static json::Result<ConfigUpsertRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ConfigUpsertRequest", acp_protocol::kCustomRecord);
    ConfigUpsertRequest out;
    out.key = r.required<std::string>("key");
    // Kept as Json of whatever type was sent, since upsert() treats a string differently from
    // other types for the provider and model keys.
    out.value = r.required<Json>("value");
    out.is_secret = r.defaulted<bool>("isSecret", false);
    return r.finish(std::move(out));
  }
};

// Records without fields: any object (or array) decodes, null does not.
#define EMPTY_REQUEST(Name)                                       \
  struct Name {                                                   \
    static json::Result<Name> from_json(const json::Node& n) {    \
      json::ObjectReader r(n, "struct " #Name, acp_protocol::kCustomRecord);                   \
      return r.finish(Name{});                                    \
    }                                                             \
  };
EMPTY_REQUEST(ConfigReadAllRequest)
EMPTY_REQUEST(DefaultsReadRequest)
EMPTY_REQUEST(DefaultsClearRequest)
#undef EMPTY_REQUEST

struct DefaultsSaveRequest {
  std::string provider_id;
  std::optional<std::string> model_id;
  static json::Result<DefaultsSaveRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct DefaultsSaveRequest", acp_protocol::kCustomRecord);
    DefaultsSaveRequest out;
    out.provider_id = r.required<std::string>("providerId");
    out.model_id = r.optional<std::string>("modelId");
    return r.finish(std::move(out));
  }
};

// ---- preferences ----

struct Preference {
  std::string_view name;
  std::string_view key;
  // Returns the value to store, which may differ from the one passed in, or the error to answer
  // with.
  std::expected<Json, acp_protocol::Error> (*check)(const Json&);
};

acp_protocol::Error rejected(std::string text) { return acp_protocol::invalid_params(Json(std::move(text))); }

std::expected<Json, acp_protocol::Error> validate_auto_compact_threshold(const Json& v) {
  if (!v.is_number()) return std::unexpected(rejected("autoCompactThreshold must be a number"));
  const double x = v.get<double>();
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // 0 is refused, 0.8 and 1 pass.
  if (!(x > 0.0 && x <= 1.0)) {
    return std::unexpected(rejected("autoCompactThreshold must be greater than 0 and at most 1"));
  }
  return v;
}

std::expected<Json, acp_protocol::Error> validate_thinking_effort(const Json& v) {
  if (!v.is_string()) return std::unexpected(rejected("tovanThinkingEffort must be a string"));
  auto effort = provider::parse_thinking_effort(v.get<std::string>());
  if (!effort) return std::unexpected(rejected("Invalid tovanThinkingEffort: " + effort.error()));
  // Stores the parsed effort's own spelling, not the caller's text, so the configuration holds one
  // form for each effort.
  return Json(provider::to_string(*effort));
}

std::expected<Json, acp_protocol::Error> validate_voice_auto_submit_phrases(const Json& v) {
  if (!v.is_string()) return std::unexpected(rejected("voiceAutoSubmitPhrases must be a string"));
  return v;
}

std::expected<Json, acp_protocol::Error> validate_voice_dictation_provider(const Json& v) {
  if (!v.is_string()) return std::unexpected(rejected("voiceDictationProvider must be a string"));
  static constexpr std::array<std::string_view, 5> accepted{"groq", "model", "openai", "elevenlabs", "__disabled__"};
  const auto& text = v.get_ref<const std::string&>();
  // Compared exactly, so "groq" passes and "Groq" is refused.
  if (std::find(accepted.begin(), accepted.end(), text) == accepted.end()) {
    return std::unexpected(rejected("voiceDictationProvider is not supported"));
  }
  return v;
}

std::expected<Json, acp_protocol::Error> validate_voice_dictation_preferred_mic(const Json& v) {
  if (!v.is_string()) return std::unexpected(rejected("voiceDictationPreferredMic must be a string"));
  if (v.get_ref<const std::string&>().empty()) {
    return std::unexpected(rejected("voiceDictationPreferredMic must be non-empty"));
  }
  return v;
}

// PreferenceKey holds a position in this table, so a new row also needs a new index in the list of
// read_preferences(). "voiceAutoSubmitPhrases", for example, decodes to 2 and so leads to
// VOICE_AUTO_SUBMIT_PHRASES and its check.
constexpr std::array<Preference, 5> kPreferences{{
    {"autoCompactThreshold", "TOVAN_AUTO_COMPACT_THRESHOLD", validate_auto_compact_threshold},
    {"tovanThinkingEffort", "TOVAN_THINKING_EFFORT", validate_thinking_effort},
    {"voiceAutoSubmitPhrases", "VOICE_AUTO_SUBMIT_PHRASES", validate_voice_auto_submit_phrases},
    {"voiceDictationProvider", "VOICE_DICTATION_PROVIDER", validate_voice_dictation_provider},
    {"voiceDictationPreferredMic", "VOICE_DICTATION_PREFERRED_MIC", validate_voice_dictation_preferred_mic},
}};
// Taken from the table entry by entry, so that the index found for a name here fits kPreferences.
// A new preference needs its entry here too.
constexpr std::array<std::string_view, 5> kPreferenceNames{kPreferences[0].name, kPreferences[1].name,
                                                           kPreferences[2].name, kPreferences[3].name,
                                                           kPreferences[4].name};

struct PreferenceKey {
  // Index into kPreferences. Decoding takes it from the fixed list of names, so the table is read
  // with it without a range check.
  std::size_t index = 0;
  static json::Result<PreferenceKey> from_json(const json::Node& n) {
    TOVAN_TRY(auto r, json::read_unit_variant(n, kPreferenceNames));
    return PreferenceKey{r};
  }
};

struct PreferenceValue {
  PreferenceKey key;
  Json value;
  static json::Result<PreferenceValue> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct PreferenceValue", acp_protocol::kCustomRecord);
    PreferenceValue out;
    out.key = r.required<PreferenceKey>("key");
    // A missing value becomes null, which all five checks refuse because it is neither a number
    // nor a string. Leaving the value out therefore gives an error and does not reset the
    // preference.
    out.value = r.defaulted<Json>("value", Json());
    return r.finish(std::move(out));
  }
};

struct PreferencesReadRequest {
  std::vector<PreferenceKey> keys;
  static json::Result<PreferencesReadRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct PreferencesReadRequest", acp_protocol::kCustomRecord);
    PreferencesReadRequest out;
    out.keys = r.defaulted<std::vector<PreferenceKey>>("keys", {});
    return r.finish(std::move(out));
  }
};

struct PreferencesSaveRequest {
  std::vector<PreferenceValue> values;
  static json::Result<PreferencesSaveRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct PreferencesSaveRequest", acp_protocol::kCustomRecord);
    PreferencesSaveRequest out;
    out.values = r.defaulted<std::vector<PreferenceValue>>("values", {});
    return r.finish(std::move(out));
  }
};

// ---- configuration keys ----

// The first half of the characters (at most 8) shown, one star for each of the others.
std::string mask_secret_value(const Json& v) {
  // A secret that is not a string is masked in its JSON form, so the number 12345 comes out as
  // 12***.
  const std::string text = v.is_string() ? v.get<std::string>() : v.dump();
  // Byte offsets at which the code points begin. Counting and cutting by them keeps a multi-byte
  // character whole, where a cut by bytes could split it and leave invalid UTF-8.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    (void)base::next_code_point(text, i);
  }
  const std::size_t n = starts.size();
  // Ten characters show 5 and hide 5, twenty show 8 and hide 12, and a single one shows none, as 1
  // / 2 is 0.
  const std::size_t shown = std::min<std::size_t>(n / 2, 8);
  // For an empty text starts has no element to index, so the length comes from text.size() and the
  // result is empty.
  std::string out = text.substr(0, shown < n ? starts[shown] : text.size());
  out.append(n - shown, '*');
  return out;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

Answer read_key(const ConfigReadRequest& request) {
  const config::Config& config = config::Config::global();
  // The model and provider keys are resolved before is_secret is looked at, so the flag has no
  // effect on them. Both names for the provider give the same answer.
  if (request.key == "TOVAN_MODEL") return Json{{"value", optional_text(cp::active_model_name(config))}};
  if (request.key == "active_provider" || request.key == "TOVAN_PROVIDER") {
    return Json{{"value", optional_text(cp::active_provider_name(config))}};
  }
  if (request.is_secret) {
    auto secret = config.get_secret<Json>(request.key);
    if (!secret) {
      // A key that is not set is a normal answer with a null value. Other failures become errors,
      // so the caller does not mistake an unreadable store for an unset key.
      if (secret.error().kind() == config::ConfigError::Kind::NotFound) return Json{{"value", Json()}};
      return std::unexpected(config_error(secret.error()));
    }
    return Json{{"value", mask_secret_value(*secret)}};
  }
  auto value = config.get_param<Json>(request.key);
  if (!value) {
    if (value.error().kind() == config::ConfigError::Kind::NotFound) return Json{{"value", Json()}};
    return std::unexpected(config_error(value.error()));
  }
  return Json{{"value", std::move(*value)}};
}

Answer read_all() {
  auto values = config::all_values(config::Config::global());
  if (!values) return std::unexpected(config_error(values.error()));
  // Starts as an object so that an empty configuration is answered as {} and not as null.
  Json map = Json::object();
  for (auto& [k, v] : *values) map[k] = std::move(v);
  return Json{{"config", std::move(map)}};
}

Answer upsert(const ConfigUpsertRequest& request) {
  const config::Config& config = config::Config::global();
  // A provider is activated together with a model: the one in the provider's own entry if there is
  // an entry, else the model active now, else an empty text. An entry with an empty model still
  // counts, so the active model is not carried over to it. A value that is not a string skips this
  // branch and is written as a plain key.
  if (request.key == "TOVAN_PROVIDER" && request.value.is_string()) {
    const auto provider = request.value.get<std::string>();
    std::string model;
    if (auto entry = cp::provider_entry(config, provider)) {
      model = entry->model;
    } else if (auto active = cp::active_model_name(config)) {
      model = *active;
    }
    if (auto set = cp::set_active_provider(config, provider, model); !set) return std::unexpected(config_error(set.error()));
    return Json::object();
  }
  // The model is recorded through set_active_provider, which needs a provider to go with it. When
  // none is active, control falls through to the plain write below.
  if (request.key == "TOVAN_MODEL" && request.value.is_string()) {
    if (auto provider = cp::active_provider_name(config)) {
      if (auto set = cp::set_active_provider(config, *provider, request.value.get<std::string>()); !set) {
        return std::unexpected(config_error(set.error()));
      }
      return Json::object();
    }
  }
  auto written = request.is_secret ? config.set_secret<Json>(request.key, request.value)
                                   : config.set_param<Json>(request.key, request.value);
  if (!written) return std::unexpected(config_error(written.error()));
  return Json::object();
}

Answer remove_key(const ConfigRemoveRequest& request) {
  const config::Config& config = config::Config::global();
  config::ConfigResult<> done;
  // The secret flag is looked at first here, unlike in read_key(), so a secret named like one of
  // the special keys is deleted as a secret and leaves the provider and model settings alone.
  if (request.is_secret) {
    done = config.delete_secret(request.key);
  } else if (request.key == "TOVAN_MODEL") {
    // The model is emptied for the active provider before the plain key goes. If that reset fails,
    // the function returns before the deletion of TOVAN_MODEL.
    if (auto provider = cp::active_provider_name(config)) {
      if (auto reset = cp::set_active_provider(config, *provider, ""); !reset) {
        return std::unexpected(config_error(reset.error()));
      }
    }
    done = config.delete_param("TOVAN_MODEL");
  } else if (request.key == "active_provider" || request.key == "TOVAN_PROVIDER") {
    done = config.delete_param("active_provider");
    // Both keys stand for the provider, so both are deleted, the second only when the first
    // deletion succeeded.
    if (done) done = config.delete_param("TOVAN_PROVIDER");
  } else {
    done = config.delete_param(request.key);
  }
  if (!done) return std::unexpected(config_error(done.error()));
  return Json::object();
}

// ---- defaults ----

Json defaults(const std::optional<std::string>& provider, const std::optional<std::string>& model) {
  Json out = Json::object();
  out["providerId"] = optional_text(provider);
  out["modelId"] = optional_text(model);
  return out;
}

Answer read_defaults() {
  const config::Config& config = config::Config::global();
  return defaults(cp::active_provider_name(config), cp::active_model_name(config));
}

async::Task<Answer> save_defaults(AcpServerAgent& server, DefaultsSaveRequest request) {
  // Trimmed once and used in this form for the lookups, messages and writes below, so that stray
  // spaces do not make a known provider unknown. A blank model id is likewise treated as none
  // given.
  const std::string id(base::trim_whitespace(request.provider_id));
  if (id.empty()) co_return std::unexpected(acp_protocol::invalid_params(Json("providerId cannot be empty")));
  std::optional<std::string> model;
  if (request.model_id) {
    if (auto t = base::trim_whitespace(*request.model_id); !t.empty()) model = std::string(t);
  }
  if (!server.provider_inventory) co_return std::unexpected(acp_protocol::internal_error(Json("provider inventory unavailable")));
  std::vector<std::string> ids{id};
  auto entries = co_await server.provider_inventory->entries_for_providers(std::move(ids));
  if (!entries) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to read provider inventory", entries.error().message()));
  }
  // The inventory was asked for a single id, yet its answer is searched for it, so an empty answer
  // ends as an unknown provider.
  auto entry = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.provider_id == id; });
  if (entry == entries->end()) co_return std::unexpected(acp_protocol::invalid_params(Json("Unknown provider: " + id)));
  auto registered = co_await tovan::provider_registry::init::get_from_registry(id);
  // The order matters: the check is called only once the registry lookup has succeeded and the
  // check exists. A provider without a check counts as not configured.
  const bool configured = registered && registered->configured_check && (*registered->configured_check)();
  if (!configured) co_return std::unexpected(acp_protocol::invalid_params(Json("Provider is not configured: " + id)));
  // Only the local provider has its model compared with the default model and the inventory. For
  // other providers the model id is taken as given.
  if (id == "local" && model) {
    const bool listed = (registered && registered->metadata.default_model == *model) ||
                        std::any_of(entry->models.begin(), entry->models.end(),
                                    [&](const auto& m) { return m.model_id == *model; });
    if (!listed) {
      co_return std::unexpected(
          acp_protocol::invalid_params(Json("Model '" + *model + "' is not available for provider '" + id + "'")));
    }
  }
  const config::Config& config = config::Config::global();
  std::string recorded = model.value_or("");
  // Without a model in the request the provider keeps the one in its entry, or gets an empty text
  // if it has no entry.
  if (!model) {
    if (auto stored = cp::provider_entry(config, id)) recorded = stored->model;
  }
  if (auto set = cp::set_active_provider(config, id, recorded); !set) {
    co_return std::unexpected(config_error("Failed to save default provider", set.error()));
  }
  // Answers with the model from the request, so modelId is null when none was sent, even if a
  // stored one was recorded.
  co_return defaults(id, model);
}

Answer clear_defaults() {
  const config::Config& config = config::Config::global();
  for (const char* key : {"active_provider", "TOVAN_PROVIDER", "TOVAN_MODEL"}) {
    auto removed = config.delete_param(key);
    // A key that is not set is no failure, so clearing can be repeated. Another error ends the
    // loop, and keys deleted before it stay deleted.
    if (!removed && removed.error().kind() != config::ConfigError::Kind::NotFound) {
      return std::unexpected(config_error("Failed to clear default provider", removed.error()));
    }
  }
  return defaults(std::nullopt, std::nullopt);
}

// ---- preferences ----

Answer read_preferences(const PreferencesReadRequest& request) {
  std::vector<std::size_t> keys;
  for (const auto& k : request.keys) keys.push_back(k.index);
  // No keys means all of them, given as indices of kPreferences in table order.
  if (keys.empty()) keys = {0, 1, 2, 3, 4};
  Json values = Json::array();
  // One entry for each requested key, in request order, so a key asked for twice appears twice. An
  // unset preference is listed with null.
  for (const std::size_t k : keys) {
    const auto& pref = kPreferences[k];
    auto value = config::Config::global().get_param<Json>(pref.key);
    Json v;
    if (value) {
      v = std::move(*value);
    } else if (value.error().kind() != config::ConfigError::Kind::NotFound) {
      return std::unexpected(config_error(value.error()));
    }
    Json entry = Json::object();
    entry["key"] = std::string(pref.name);
    entry["value"] = std::move(v);
    values.push_back(std::move(entry));
  }
  return Json{{"values", std::move(values)}};
}

Answer save_preferences(const PreferencesSaveRequest& request) {
  // The values are all checked before any is written, so one bad value leaves the configuration as
  // it was. With a valid threshold followed by an unsupported dictation provider, the loop ends at
  // the second and set_params is not reached.
  std::vector<std::pair<std::string, Json>> pairs;
  for (const auto& item : request.values) {
    const auto& pref = kPreferences[item.key.index];
    TOVAN_TRY(auto checked, pref.check(item.value));
    pairs.emplace_back(std::string(pref.key), std::move(checked));
  }
  if (auto written = config::Config::global().set_params(pairs); !written) return std::unexpected(config_error(written.error()));
  return Json::object();
}

}  // namespace

async::Task<Answer> config_read(const acp_protocol::IncomingRequest& request, SharedServerState) {
  // decoded_now suits handlers that return their answer directly. defaults_save() uses decoded
  // instead, because its handler is a coroutine to be awaited.
  co_return decoded_now<ConfigReadRequest>(request, [](auto r) { return read_key(r); });
}

async::Task<Answer> config_read_all(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<ConfigReadAllRequest>(request, [](auto) { return read_all(); });
}

async::Task<Answer> config_upsert(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<ConfigUpsertRequest>(request, [](auto r) { return upsert(r); });
}

async::Task<Answer> config_remove(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<ConfigRemoveRequest>(request, [](auto r) { return remove_key(r); });
}

async::Task<Answer> defaults_read(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<DefaultsReadRequest>(request, [](auto) { return read_defaults(); });
}

async::Task<Answer> defaults_save(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  // server is a by-value parameter and so lives in this coroutine's frame until it finishes. That
  // keeps the reference handed to save_defaults() valid while that task is suspended.
  AcpServerAgent& s = *server;
  co_return co_await decoded<DefaultsSaveRequest>(request, [&](auto r) { return save_defaults(s, std::move(r)); });
}

async::Task<Answer> defaults_clear(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<DefaultsClearRequest>(request, [](auto) { return clear_defaults(); });
}

async::Task<Answer> preferences_read(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<PreferencesReadRequest>(request, [](auto r) { return read_preferences(r); });
}

async::Task<Answer> preferences_save(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return decoded_now<PreferencesSaveRequest>(request, [](auto r) { return save_preferences(r); });
}

}  // namespace tovan::acp_methods::config_methods
