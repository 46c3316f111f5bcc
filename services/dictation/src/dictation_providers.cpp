#include "tovan/dictation/dictation_providers.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/dictation/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/openai/base_url.hpp"
#include "tovan/openai/openai_provider.hpp"
#include "tovan/provider_registry/custom_provider_store.hpp"
#include "tovan/provider_registry/env_resolution.hpp"
#include "tovan/provider_registry/init.hpp"

namespace tovan::dictation {

namespace {

constexpr std::string_view settings_models = "Settings > Models";

constexpr DictationProviderDef openai_def{"OPENAI_HOST",
                                          settings_models,
                                          "OPENAI_API_KEY",
                                          "https://api.openai.com",
                                          "v1/audio/transcriptions",
                                          "Uses OpenAI Whisper API for high-quality transcription.",
                                          DictationProvider::OpenAi,
                                          true};
constexpr DictationProviderDef elevenlabs_def{std::nullopt,
                                              std::nullopt,
                                              "ELEVENLABS_API_KEY",
                                              "https://api.elevenlabs.io",
                                              "v1/speech-to-text",
                                              "Uses ElevenLabs speech-to-text API for advanced voice processing.",
                                              DictationProvider::ElevenLabs,
                                              false};
constexpr DictationProviderDef groq_def{std::nullopt,
                                        std::nullopt,
                                        "GROQ_API_KEY",
                                        "https://api.groq.com/openai/v1",
                                        "audio/transcriptions",
                                        "Uses Groq's ultra-fast Whisper implementation with LPU acceleration.",
                                        DictationProvider::Groq,
                                        false};
constexpr DictationProviderDef model_def{
    std::nullopt,
    settings_models,
    "",
    "",
    "",
    "Uses your active chat model for transcription. Supports models with native audio input (e.g. Gemini, "
    "GPT-4o-audio, Gemma4). No separate API key needed.",
    DictationProvider::ModelNative,
    true};

constexpr std::array<const DictationProviderDef*, 4> by_kind{&openai_def, &elevenlabs_def, &groq_def, &model_def};

struct ModelTable {
  std::string_view config_key;
  std::string_view default_model;
  std::string_view label;
  std::string_view description;
};

std::optional<ModelTable> model_table(DictationProvider kind) {
  switch (kind) {
    case DictationProvider::OpenAi:
      return ModelTable{"OPENAI_TRANSCRIPTION_MODEL", "whisper-1", "Whisper-1",
                        "OpenAI's hosted Whisper transcription model."};
    case DictationProvider::ElevenLabs:
      return ModelTable{"ELEVENLABS_TRANSCRIPTION_MODEL", "scribe_v1", "Scribe v1",
                        "ElevenLabs' hosted speech-to-text model."};
    case DictationProvider::Groq:
      return ModelTable{"GROQ_TRANSCRIPTION_MODEL", "whisper-large-v3-turbo", "Whisper Large V3 Turbo",
                        "Groq's fast hosted Whisper transcription model."};
    case DictationProvider::ModelNative: return std::nullopt;
  }
  return std::nullopt;
}

const config::Config& cfg() { return config::Config::global(); }

config::ConfigResult<std::string> secret_text(std::string_view key) { return cfg().get_secret<std::string>(key); }

std::optional<std::string> secret_or_none(std::string_view key) {
  auto v = secret_text(key);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<std::string> param_text(std::string_view key) {
  auto v = cfg().get_param<std::string>(key);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The process variable itself, outside the configuration store.
std::optional<std::string> process_openai_host() { return cfg().environment().get("OPENAI_HOST"); }

Result<ModelNativeConfig> from_definition(std::string_view name, provider_registry::DeclarativeProviderConfig d) {
  if (d.engine == provider_registry::ProviderEngine::Anthropic) {
    return fail(fmt::format("Provider '{}' uses the Anthropic engine which does not support the input_audio content "
                            "type for model-native dictation",
                            name));
  }
  ModelNativeConfig out;
  out.base_url = d.base_url;
  if (d.env_vars) {
    TOVAN_TRY(auto expanded, provider_registry::expand_env_placeholders(d.base_url, *d.env_vars));
    out.base_url = std::move(expanded);
  }
  if (!d.api_key_env.empty()) {
    if (auto key = secret_text(d.api_key_env)) {
      out.api_key = std::move(*key);
    } else if (d.requires_auth) {
      return fail(
          fmt::format("API key '{}' required for model-native dictation but not configured", d.api_key_env));
    }
  }
  if (d.headers && !d.headers->empty()) out.headers = *d.headers;
  return out;
}

std::string openrouter_host(std::string host) {
  const auto api = host.find("/api");
  if (api != std::string::npos) {
    if (host.ends_with("/api")) host += "/v1";
    return host;
  }
  while (host.ends_with('/')) host.pop_back();
  return host + "/api/v1";
}

}  // namespace

std::string_view wire_id(DictationProvider kind) {
  switch (kind) {
    case DictationProvider::OpenAi: return "openai";
    case DictationProvider::ElevenLabs: return "elevenlabs";
    case DictationProvider::Groq: return "groq";
    case DictationProvider::ModelNative: return "model";
  }
  return "";
}

std::optional<DictationProvider> parse_dictation_provider(std::string_view text) {
  for (const auto* d : by_kind) {
    if (wire_id(d->kind) == text) return d->kind;
  }
  return std::nullopt;
}

const DictationProviderDef& dictation_provider_def(DictationProvider kind) {
  return *by_kind[static_cast<std::size_t>(kind)];
}

std::array<const DictationProviderDef*, 4> all_dictation_providers() {
  return {&openai_def, &groq_def, &elevenlabs_def, &model_def};
}

bool is_dictation_provider_configured(DictationProvider kind) {
  if (kind != DictationProvider::ModelNative) {
    return secret_text(dictation_provider_def(kind).api_key_config_key).has_value();
  }
  auto active = config::providers::active_provider_name(cfg());
  return active && resolve_model_native_config(*active).has_value();
}

std::optional<std::string> transcription_model_config_key(DictationProvider kind) {
  if (auto t = model_table(kind)) return std::string(t->config_key);
  return std::nullopt;
}

std::optional<std::string> default_transcription_model(DictationProvider kind) {
  if (auto t = model_table(kind)) return std::string(t->default_model);
  return param_text("TOVAN_MODEL");
}

std::optional<std::string> selected_transcription_model(DictationProvider kind) {
  auto t = model_table(kind);
  if (!t) return default_transcription_model(kind);
  auto v = cfg().get_param<Json>(t->config_key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::string(t->default_model);
}

std::vector<DictationModelOption> available_transcription_models(DictationProvider kind) {
  auto t = model_table(kind);
  if (!t) return {};
  return {{std::string(t->default_model), std::string(t->label), std::string(t->description)}};
}

Result<ModelNativeConfig> resolve_model_native_config(std::string_view name) {
  if (auto loaded = provider_registry::load_provider(name)) return from_definition(name, std::move(loaded->config));
  if (name == "openai") {
    ModelNativeConfig out;
    out.api_key = secret_or_none("OPENAI_API_KEY").value_or("");
    if (auto env_host = process_openai_host()) {
      out.base_url = *env_host;
    } else if (auto base = param_text("OPENAI_BASE_URL")) {
      const auto trimmed = std::string(base::trim_whitespace(*base));
      out.base_url = trimmed.empty() ? std::string(openai_def.default_base_url) : trimmed;
    } else {
      out.base_url = param_text("OPENAI_HOST").value_or(std::string(openai_def.default_base_url));
    }
    std::map<std::string, std::string> headers;
    if (auto custom = secret_or_none("OPENAI_CUSTOM_HEADERS")) headers = openai::parse_custom_headers(*custom);
    if (auto org = param_text("OPENAI_ORGANIZATION")) headers["OpenAI-Organization"] = *org;
    if (auto project = param_text("OPENAI_PROJECT")) headers["OpenAI-Project"] = *project;
    out.headers = std::move(headers);
    return out;
  }
  if (name == "ollama") {
    return ModelNativeConfig{"", param_text("OLLAMA_HOST").value_or("http://127.0.0.1:11434"), std::nullopt};
  }
  if (name == "google") {
    auto host = param_text("GOOGLE_HOST");
    auto key = secret_or_none("GOOGLE_API_KEY");
    if (!host && !key) return fail("GOOGLE_API_KEY required for model-native dictation with the hosted Gemini endpoint");
    return ModelNativeConfig{key.value_or(""),
                             host.value_or("https://generativelanguage.googleapis.com/v1beta/openai"), std::nullopt};
  }
  if (name == "groq") {
    return ModelNativeConfig{secret_or_none("GROQ_API_KEY").value_or(""),
                             param_text("GROQ_HOST").value_or("https://api.groq.com/openai"), std::nullopt};
  }
  if (name == "openrouter") {
    return ModelNativeConfig{secret_or_none("OPENROUTER_API_KEY").value_or(""),
                             openrouter_host(param_text("OPENROUTER_HOST").value_or("https://openrouter.ai/api/v1")),
                             std::nullopt};
  }
  return fail(fmt::format("Provider '{}' is not supported for model-native dictation. Use a provider with an "
                          "OpenAI-compatible chat completions endpoint.",
                          name));
}

Result<DictationApiClient> create_dictation_client(DictationProvider kind, const DictationEndpoints& endpoints) {
  if (kind == DictationProvider::ModelNative) return fail("ModelNative does not use the dictation API client");
  const auto& def = dictation_provider_def(kind);
  auto key = secret_text(def.api_key_config_key);
  if (!key) {
    log::error(kLogTarget, fmt::format("{} not configured: {}", def.api_key_config_key, key.error().message()));
    return fail(fmt::format("{} not configured", def.api_key_config_key));
  }
  std::string host;
  std::string path(def.endpoint_path);
  std::vector<std::pair<std::string, std::string>> query;
  if (kind == DictationProvider::OpenAi) {
    auto base = param_text("OPENAI_BASE_URL");
    if (auto env_host = process_openai_host()) {
      host = *env_host;
    } else if (base && !std::string(base::trim_whitespace(*base)).empty()) {
      // The chat provider's own reading of this setting, so both reach the same host.
      auto split = openai::parse_base_url(*base);
      if (!split) return fail(split.error());
      host = split->base;
      query = std::move(split->query);
      path = split->version_prefix ? "v1/audio/transcriptions" : "audio/transcriptions";
    } else {
      host = param_text("OPENAI_HOST").value_or(endpoints.openai_root);
    }
  } else {
    host = kind == DictationProvider::Groq ? endpoints.groq_root : endpoints.elevenlabs_root;
  }
  http::ApiAuth auth = kind == DictationProvider::ElevenLabs ? http::ApiAuth(http::ApiKey{"xi-api-key", *key})
                                                             : http::ApiAuth(http::BearerToken{*key});
  TOVAN_TRY(auto tls, provider_registry::init::load_tls_settings());
  auto client = http::ApiClient::create(host, std::move(auth), endpoints.hosted_timeout, tls);
  if (!client) {
    log::error(kLogTarget, "Failed to create API client: " + client.error());
    return fail(client.error());
  }
  if (!query.empty()) *client = std::move(*client).with_query_params(std::move(query));
  return DictationApiClient{std::move(*client), std::move(path)};
}

}  // namespace tovan::dictation
