/*
 * Makes the callbacks a provider's setup uses to check its keys, read its current values and find
 * its command. Each owns copies of its arguments and does its look-up when called, so a later
 * change of configuration or installed programs shows in the next call.
 */
#include "tovan/provider_registry/provider_setup.hpp"

#include "tovan/base/try.hpp"
#include "tovan/provider_registry/provider_registry.hpp"
#include "tovan/search_paths/search_paths.hpp"

namespace tovan::provider_registry::provider_setup {

std::function<bool()> required_keys_present(std::vector<provider::ConfigKey> keys) {
  return [keys = std::move(keys)] { return config_keys_configured(keys); };
}

std::function<ProviderConfigValues()> current_values(std::string provider_name, std::vector<provider::ConfigKey> keys) {
  return [name = std::move(provider_name), keys = std::move(keys)] {
    // The inventory identity reads the keys by the same rules.
    InventoryIdentity identity = default_inventory_identity(name, keys);
    return ProviderConfigValues{name, name, std::move(identity.public_inputs), std::move(identity.secret_inputs)};
  };
}

std::function<bool()> command_available(std::string program) {
  return [program = std::move(program)] { return search_paths::SearchPaths::builder().with_npm().resolve(program).has_value(); };
}

// Where command_available() gives a plain false, this passes on the search error. A path that is
// found goes under "command", the same key InventorySpec::acp_agent uses.
std::function<Result<ProviderConfigValues>()> detect_command(std::string program, std::string provider_name) {
  return [program = std::move(program), name = std::move(provider_name)]() -> Result<ProviderConfigValues> {
    TOVAN_TRY(auto found, search_paths::SearchPaths::builder().with_npm().resolve(program));
    ProviderConfigValues values{name, name, {}, {}};
    values.settings["command"] = found.string();
    return values;
  };
}

}  // namespace tovan::provider_registry::provider_setup
