#pragma once
// The user's own providers: one definition file "<id>.json" each in the custom providers
// folder, the API key kept apart as a secret named after the id. These operations write
// the files and secrets only; a caller that wants the running registry to follow reloads
// it (init::refresh_custom_providers).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovan/provider_registry/declarative_config.hpp"

namespace tovan::provider_registry {

struct CustomProviderParams {
  std::optional<AuthConfig> auth;
  std::string engine;  // read by provider_engine_from_str
  std::string display_name;
  std::string api_url;
  std::vector<provider::ModelInfo> models;
  std::optional<std::string> api_key;
  std::optional<std::string> catalog_provider_id;
  std::optional<std::string> base_path;
  std::optional<std::map<std::string, std::string>> headers;
  bool requires_auth = true;
  bool toolshim = false;
  std::optional<bool> supports_streaming;
  std::optional<bool> preserves_thinking;
};

struct UpdateCustomProviderParams {
  std::string id;
  CustomProviderParams fields;
};

struct LoadedProvider {
  DeclarativeProviderConfig config;
  bool editable = false;  // read from the custom providers folder, not a built-in definition
};

// The id in upper case and "_API_KEY".
std::string api_key_env_name(std::string_view id);

// "custom_" and a slug of the display name, with "_1", "_2", ... while that file exists;
// stores a key as a secret when the provider needs one and has no credential command.
Result<DeclarativeProviderConfig> create_custom_provider(const CustomProviderParams& params);
// Rewrites a custom definition and its secret; of a built-in definition only the secret.
Result<> update_custom_provider(const UpdateCustomProviderParams& params);
// The custom file when it exists, else the built-in definition of that name, else
// "Provider not found: <id>".
Result<LoadedProvider> load_provider(std::string_view id);
// Deletes the key stored under the id's own secret name, then the file.
Result<> remove_custom_provider(std::string_view id);

}  // namespace tovan::provider_registry
