#pragma once
// Which provider and model a session is built with, and the provider object itself. The
// name and the model come from the command line, the resumed session, the recipe, the
// environment and the configuration; a resumed session whose provider lost its settings
// falls back to the configured default provider.

#include <optional>
#include <string>
#include <vector>

#include <tovan/base/error.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/session_builder/build_options.hpp>

#include "tovan/async/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::session_builder {

// What a resumed session has on record; empty when not resuming by id.
struct StoredChoice {
  std::optional<std::string> provider_name;
  std::optional<provider::ModelConfig> model_config;
};

struct ResolvedModel {
  std::string provider_name;
  provider::ModelConfig model_config;
};

struct CreatedProvider {
  provider::ProviderPtr provider;
  // Those of the default provider after a fallback, else the ones asked for.
  std::string provider_name;
  provider::ModelConfig model_config;
};

inline constexpr const char* kNoProviderMessage = "No provider configured. Run 'tovan configure' first.";
inline constexpr const char* kNoModelMessage = "No model configured. Run 'tovan configure' first.";

[[nodiscard]] async::Task<BuildResult<ResolvedModel>> resolve_provider_and_model(const SessionBuildOptions& options,
                                                                  const config::Config& config,
                                                                  StoredChoice stored);

// Through the provider registry. The fallback warning goes to standard error.
[[nodiscard]] async::Task<BuildResult<CreatedProvider>> create_provider(ResolvedModel resolved,
                                                         std::vector<extension::ExtensionConfig> extensions,
                                                         const SessionBuildOptions& options,
                                                         const config::Config& config);

// Whether the error says a setting or credential is missing.
[[nodiscard]] bool is_missing_configuration_error(const tovan::Error& error);

}  // namespace tovan::session_builder
