#pragma once
// How a provider describes itself to the registry, the configure dialogs and ACP clients:
// names, models, documentation and the configuration keys it reads.

#include <optional>
#include <string>
#include <vector>

#include "tovan/provider/model_info.hpp"

namespace tovan::provider {

struct ConfigKey {
  std::string name;
  bool required = false;
  bool secret = false;
  std::optional<std::string> default_value;
  bool oauth_flow = false;
  bool device_code_flow = false;
  bool primary = false;  // asked for first by a setup form

  // Both flow flags off.
  static ConfigKey make(std::string name, bool required, bool secret, std::optional<std::string> default_value,
                        bool primary) {
    return ConfigKey{std::move(name), required, secret, std::move(default_value), false, false, primary};
  }

  friend bool operator==(const ConfigKey&, const ConfigKey&) = default;
};

struct ProviderSetupFieldOverride {
  std::string key;
  std::string label;
  std::optional<std::string> placeholder;
  std::optional<std::string> default_value;

  friend bool operator==(const ProviderSetupFieldOverride&, const ProviderSetupFieldOverride&) = default;
};

struct ProviderMetadata {
  std::string name;
  std::string display_name;
  std::string description;
  std::string default_model;
  std::vector<ModelInfo> known_models;
  std::string model_doc_link;
  std::vector<ConfigKey> config_keys;
  std::vector<ProviderSetupFieldOverride> field_overrides;

  // Each known model name becomes its catalog description for this provider.
  static ProviderMetadata make(std::string name, std::string display_name, std::string description,
                               std::string default_model, const std::vector<std::string>& known_models,
                               std::string doc_link, std::vector<ConfigKey> keys);
  ProviderMetadata with_field_override(ProviderSetupFieldOverride o) &&;
};

// The Google Cloud Vertex AI provider's description.
ProviderMetadata gcp_vertex_ai_metadata();

}  // namespace tovan::provider
