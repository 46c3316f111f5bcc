#pragma once
// The process-wide provider registry: built on first use, its custom part reloaded when
// the user's definitions change. The lock is held only for look-ups, listings and map
// changes; constructors and hooks run outside it.

#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {

// The configuration folder joined with "custom_providers".
Result<std::filesystem::path> custom_providers_dir();

namespace init {

struct RegistryCell {
  mutable std::shared_mutex lock;
  ProviderRegistry registry;

  // A copy of the entry, built first when it was deferred; none when no entry has the name.
  std::optional<ProviderRegistryEntry> entry(const std::string& name);
  // Copies of every entry, the deferred ones built first.
  std::vector<ProviderRegistryEntry> all_entries();
};

// Builds it on first use; a build that fails (an incomplete client-certificate pair) leaves
// nothing behind, so the next call tries again.
Task<Result<std::shared_ptr<RegistryCell>>> get_registry();
Task<Result<ProviderRegistryEntry>> get_from_registry(std::string name);
Task<Result<ProviderPtr>> create(std::string name, ExtensionList extensions);
Task<Result<ProviderPtr>> create_with_working_folder(std::string name, ExtensionList extensions,
                                                     WorkingFolderContext context);
Task<Result<std::vector<std::pair<ProviderMetadata, ProviderType>>>> providers();
// Success when the name is unknown or the entry has no hook.
Task<Result<>> run_entry_hook(std::string name);

Result<std::optional<ProviderTlsSettings>> load_tls_settings();
// Predefined definitions (Declarative), then the user's files (Custom). A file that
// cannot be read or parsed is skipped with a warning and named in `custom_load_error`;
// the other files are registered. Only a folder that cannot be listed fails the load,
// and then none of the folder's definitions are registered.
Result<> load_custom_providers(ProviderRegistry& registry);
Task<Result<>> refresh_custom_providers();
// The failures of the last load of the custom providers folder, naming the files; none
// when every file loaded or the registry was not built.
std::optional<std::string> custom_providers_load_error();
// For a creation that failed because the name is not registered while the custom folder
// did not load: "Custom providers were not loaded: " and that failure, for the front end
// to show where the person chose the provider. None when the person was warned of every
// skipped file already (`set_custom_provider_warning`).
std::optional<std::string> unknown_provider_note(const Error& creation_error, std::string_view name);
// Where a skipped custom provider file is told to the person, once per failure in the
// process, besides the log; the front end sets it (none: the log only).
void set_custom_provider_warning(std::function<void(std::string_view)> warn);

// Builds a registry the way the first use does, without publishing it.
Result<ProviderRegistry> build_registry();
// Forgets the process-wide registry (tests).
void reset_registry();

}  // namespace init
}  // namespace tovan::provider_registry
