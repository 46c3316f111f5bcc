#pragma once
// Small callbacks the setup screens use on a provider definition: whether its required
// settings are there, its current settings and secrets, and for providers that drive a
// program, whether that program is found and what its discovery gives. Each captures
// its data when made and may be called any number of times.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/provider/provider_metadata.hpp"

namespace tovan::provider_registry::provider_setup {

// One provider's configuration values; both names hold the provider's name.
struct ProviderConfigValues {
  std::string name;
  std::string provider_name;
  std::map<std::string, std::string> settings;
  std::map<std::string, std::string> secrets;

  friend bool operator==(const ProviderConfigValues&, const ProviderConfigValues&) = default;
};

// True when every required key without a default can be read (secrets through the
// secret store); optional keys and keys with defaults are not read.
std::function<bool()> required_keys_present(std::vector<provider::ConfigKey> keys);
// Every key that has a value: a string as its text (empty counts as absent), null as
// absent, other JSON as its compact text.
std::function<ProviderConfigValues()> current_values(std::string provider_name, std::vector<provider::ConfigKey> keys);
// Whether the program is found on the agent search paths (npm's global folder included).
std::function<bool()> command_available(std::string program);
// The found program's path as the one setting "command"; the lookup error otherwise.
std::function<Result<ProviderConfigValues>()> detect_command(std::string program, std::string provider_name);

}  // namespace tovan::provider_registry::provider_setup
