// Configuration defaults and locations of the agent library.

#include <mutex>
#include <system_error>

#include <tovan/config/model_settings.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/provider/request_log.hpp>

#include <tovan/agent/configuration_helpers.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {

Result<provider::ModelConfig> resolve_for_provider(const ProviderDescription& provider, provider::ModelConfig config,
                                                   const config::Config& settings,
                                                   const provider::CanonicalCatalog& catalog) {
  // The provider can only switch the shim on; when its flag is false, the value already in config
  // stays.
  if (provider.toolshim) {
    config.toolshim = true;
  }
  auto adjusted = config::model::apply_provider_settings(settings, std::move(config), provider.name, catalog);
  if (!adjusted) {
    return std::unexpected(config::model::to_error(adjusted.error()));
  }
  return std::move(*adjusted);
}

// The work is done once per process and its outcome is kept. Later calls return that same outcome,
// so a first call that failed to create the folder keeps reporting that error, and the env of a
// later call is not looked at.
Result<void> install_request_file_logger(const os::Environment& env) {
  static std::once_flag once;
  static Result<void> outcome;
  std::call_once(once, [&env] {
    auto state = config::paths::Paths::dir(config::paths::DirType::State, env);
    if (!state) {
      outcome = std::unexpected(state.error());
      return;
    }
    auto logs = *state / "logs";
    // With an error code passed in, a failure is reported through ec and not thrown, and a folder
    // that already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(logs, ec);
    if (ec) {
      outcome = std::unexpected(Error("Failed to create directory " + logs.string() + ": " + ec.message()));
      return;
    }
    auto installed = provider::install_file_logger(logs);
    if (!installed) {
      outcome = std::unexpected(Error(installed.error()));
    }
  });
  return outcome;
}

// Creates the data folder but not schedule.json itself, so the caller gets a path whose parent
// exists while the file may not.
Result<std::filesystem::path> scheduler_storage_path(const os::Environment& env) {
  TOVAN_TRY(auto data, config::paths::Paths::dir(config::paths::DirType::Data, env));
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) {
    return std::unexpected(Error("Failed to create directory " + data.string() + ": " + ec.message()));
  }
  return data / "schedule.json";
}

std::string_view to_string(PluginFormat format) {
  switch (format) {
  case PluginFormat::Gemini:
    return "gemini";
  case PluginFormat::OpenPlugins:
    return "open-plugins";
  }
  // Reached only by a value outside the enumerators. Keeping it out of the switch, with no default
  // case, lets a compiler warn when a new format is left unhandled.
  return "gemini";
}

// Built as a BuiltinExtension and converted to the general ExtensionConfig on return.
extension::ExtensionConfig default_developer_extension() {
  extension::BuiltinExtension developer;
  developer.name = "developer";
  developer.description = "default";
  developer.display_name = "Developer";
  developer.timeout = 300;
  developer.bundled = true;
  return developer;
}

}  // namespace tovan::agent
