#pragma once
// The transcription services of dictation: their fixed definitions, the models each
// offers, whether one is set up, the HTTP client of the three hosted ones, and where
// model-native dictation reaches the active chat provider. Every call reads the
// configuration afresh; nothing is written.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/http/api_client.hpp"

namespace tovan::dictation {

enum class DictationProvider : std::uint8_t { OpenAi = 0, ElevenLabs = 1, Groq = 2, ModelNative = 3 };

// "openai", "elevenlabs", "groq", "model".
std::string_view wire_id(DictationProvider kind);
// The whole text, byte for byte.
std::optional<DictationProvider> parse_dictation_provider(std::string_view text);

struct DictationProviderDef {
  std::optional<std::string_view> host_config_key;
  std::optional<std::string_view> settings_path;
  std::string_view api_key_config_key;  // empty for model-native
  std::string_view default_base_url;
  std::string_view endpoint_path;
  std::string_view description;
  DictationProvider kind;
  bool uses_provider_config;
};

const DictationProviderDef& dictation_provider_def(DictationProvider kind);
// OpenAI, Groq, ElevenLabs, model-native: the order of the configuration report.
std::array<const DictationProviderDef*, 4> all_dictation_providers();

struct DictationModelOption {
  std::string id;
  std::string label;
  std::string description;
};

// Never fails: a setting that cannot be read answers false.
bool is_dictation_provider_configured(DictationProvider kind);
std::optional<std::string> transcription_model_config_key(DictationProvider kind);
std::optional<std::string> default_transcription_model(DictationProvider kind);
std::optional<std::string> selected_transcription_model(DictationProvider kind);
std::vector<DictationModelOption> available_transcription_models(DictationProvider kind);

struct ModelNativeConfig {
  std::string api_key;  // empty: requests carry no authentication
  std::string base_url;
  std::optional<std::map<std::string, std::string>> headers;
};

Result<ModelNativeConfig> resolve_model_native_config(std::string_view provider_name);

// Where the hosted services are and how long their requests may take. Only OpenAI's
// host has a setting; tests point the others at a loopback server through this.
struct DictationEndpoints {
  std::string openai_root = "https://api.openai.com";
  std::string elevenlabs_root = "https://api.elevenlabs.io";
  std::string groq_root = "https://api.groq.com/openai/v1";
  std::chrono::seconds hosted_timeout{30};
  std::chrono::seconds model_native_timeout{60};
};

struct DictationApiClient {
  http::ApiClient client;
  std::string endpoint_path;
};

Result<DictationApiClient> create_dictation_client(DictationProvider kind, const DictationEndpoints& endpoints = {});

}  // namespace tovan::dictation
