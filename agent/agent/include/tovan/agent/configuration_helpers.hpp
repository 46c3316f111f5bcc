#pragma once
// Small configuration defaults and locations other parts of the program ask the agent
// library for: a provider's model configuration, the request log's one-time set-up, the
// scheduler's job file, the plugin format names and the first-run developer extension.

#include <filesystem>
#include <string>
#include <string_view>

#include <tovan/base/error.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/model_info.hpp>

namespace tovan::agent {

// What resolving a model configuration needs of its provider.
struct ProviderDescription {
  std::string name;
  bool toolshim = false;  // the provider asks for the tool shim
};

// The configuration a provider is given: the tool shim switched on when either side asks
// for it, the configured overrides applied, then the catalogue's limits filled in
// (except for "azure_foundry", whose deployments the catalogue does not know).
[[nodiscard]] Result<provider::ModelConfig> resolve_for_provider(
    const ProviderDescription& provider, provider::ModelConfig config,
    const config::Config& settings = config::Config::global(),
    const provider::CanonicalCatalog& catalog = provider::canonical_catalog());

inline constexpr std::string_view kLoggerAlreadyInstalled = "request logger is already installed";

// Installs the file request logger in the state folder's "logs" once per process; every
// call gives the result of that one run (kLoggerAlreadyInstalled when another logger was
// installed first).
[[nodiscard]] Result<void> install_request_file_logger(const os::Environment& env = os::process_environment());

// The scheduler's job file, "schedule.json" in the data folder, which is created when
// missing (the file is not).
[[nodiscard]] Result<std::filesystem::path> scheduler_storage_path(
    const os::Environment& env = os::process_environment());

enum class PluginFormat { Gemini, OpenPlugins };
[[nodiscard]] std::string_view to_string(PluginFormat format);

// The builtin "developer" extension that first-time configuration adds.
[[nodiscard]] extension::ExtensionConfig default_developer_extension();

}  // namespace tovan::agent
