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

// What setup offers for a kind: installing its program, signing in, showing the sign-in state.
struct ProviderSetupCapabilities {
  bool install = false;
  bool auth = false;
  bool auth_status = false;

  friend bool operator==(const ProviderSetupCapabilities&, const ProviderSetupCapabilities&) = default;
};

// How the setup screens present a kind.
struct ProviderSetupMetadata {
  std::string category = "model";  // "model" or "agent"
  bool acp = false;
  std::string setup_method = "none";
  std::string group = "default";  // "default" or "additional"
  std::optional<std::string> docs_url;
  std::vector<std::string> aliases;
  std::optional<std::string> native_connect_query;
  std::optional<std::string> binary_name;
  ProviderSetupCapabilities setup_capabilities;
  bool show_only_when_installed = false;
  std::vector<ProviderSetupFieldOverride> field_overrides;

  // An "agent" record set up through the program's own sign-in.
  static ProviderSetupMetadata cli_agent(std::string binary_name, std::vector<std::string> aliases);
  ProviderSetupMetadata with_field_override(ProviderSetupFieldOverride o) &&;
  ProviderSetupMetadata with_aliases(std::vector<std::string> aliases) &&;

  friend bool operator==(const ProviderSetupMetadata&, const ProviderSetupMetadata&) = default;
};

// A kind that stays usable but has a successor.
struct ProviderDeprecation {
  std::optional<std::string> replacement;

  friend bool operator==(const ProviderDeprecation&, const ProviderDeprecation&) = default;
};

struct ProviderMetadata {
  std::string name;
  std::string display_name;
  std::string description;
  std::string default_model;
  std::vector<ModelInfo> known_models;
  std::string model_doc_link;
  std::vector<ConfigKey> config_keys;
  std::vector<std::string> setup_steps;
  std::optional<ProviderSetupMetadata> setup;
  std::optional<ProviderDeprecation> deprecation;

  // Each known model name becomes its catalog description for this provider.
  static ProviderMetadata make(std::string name, std::string display_name, std::string description,
                               std::string default_model, const std::vector<std::string>& known_models,
                               std::string doc_link, std::vector<ConfigKey> keys);
  // The same with ready model records, kept as they are.
  static ProviderMetadata with_models(std::string name, std::string display_name, std::string description,
                                      std::string default_model, std::vector<ModelInfo> known_models,
                                      std::string doc_link, std::vector<ConfigKey> keys);
  // Appends to the setup record's overrides, starting a default record when there is none.
  ProviderMetadata with_field_override(ProviderSetupFieldOverride o) &&;
  ProviderMetadata with_setup_steps(std::vector<std::string> steps) &&;
  ProviderMetadata with_setup(ProviderSetupMetadata setup) &&;
  ProviderMetadata with_deprecation(std::optional<std::string> replacement) &&;

  friend bool operator==(const ProviderMetadata&, const ProviderMetadata&) = default;
};

// The Google Cloud Vertex AI provider's description.
ProviderMetadata gcp_vertex_ai_metadata();

}  // namespace tovan::provider
