#include "tovan/session_builder/provider_resolution.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/output/session_utilities.hpp>
#include <tovan/provider/model_capabilities.hpp>
#include <tovan/provider_registry/init.hpp>

#include "build_messages.hpp"

#include "tovan/async/task.hpp"

namespace tovan::session_builder {
namespace {

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

template <class... Options>
std::optional<std::string> first_of(const Options&... options) {
  std::optional<std::string> found;
  ((found || !options ? void() : void(found = *options)), ...);
  return found;
}

// Secrets live in secrets.yaml or the environment, never in a system keychain, so the
// advice names those two.
// An error that already ends its sentence gets no second full stop.
std::string creation_failure_message(const tovan::Error& error) {
  const std::string text = error.message();
  const bool ended = text.ends_with('.') || text.ends_with('!') || text.ends_with('?');
  return fmt::format(
      "Error {}{}\nPlease run 'tovan configure' again, or set the secret key(s) through environment variables.",
      text, ended ? "" : ".");
}

}  // namespace

bool is_missing_configuration_error(const tovan::Error& error) { return output::is_config_missing_error(error); }

async::Task<BuildResult<ResolvedModel>> resolve_provider_and_model(const SessionBuildOptions& options, const config::Config& config,
                                                    StoredChoice stored) {
  const std::optional<std::string> configured = config::providers::active_provider_name(config);
  const recipe::Settings* settings =
      options.recipe && options.recipe->settings ? &*options.recipe->settings : nullptr;
  const std::optional<std::string> recipe_provider = settings ? settings->tovan_provider : std::nullopt;

  const std::optional<std::string> chosen = first_of(options.model_options.provider, stored.provider_name, recipe_provider, configured);
  if (!chosen) co_return build_exit(kNoProviderMessage);
  const std::string& name = *chosen;

  const bool same_as_stored = stored.provider_name == name;
  const bool explicit_provider = options.model_options.provider.has_value();
  const bool provider_is_configured = explicit_provider && configured == name;

  std::optional<std::string> recipe_model;
  if (explicit_provider && settings && settings->tovan_model &&
      (!settings->tovan_provider || *settings->tovan_provider == name)) {
    recipe_model = settings->tovan_model;
  }
  std::optional<std::string> env_model;
  std::optional<std::string> configured_model;
  if (provider_is_configured) {
    env_model = config.environment().get("TOVAN_MODEL");
    if (env_model && !base::is_valid_utf8(*env_model)) env_model.reset();
    configured_model = config::providers::active_model_name(config);
  }
  std::optional<std::string> entry_model;
  if (explicit_provider) {
    if (auto entry = config::providers::provider_entry(config, name)) entry_model = non_empty(entry->model);
  }
  std::optional<std::string> registry_default;
  if (explicit_provider && !options.model_options.model && !recipe_model && !env_model && !configured_model && !entry_model) {
    auto entry = co_await provider_registry::init::get_from_registry(name);
    if (!entry) co_return build_exit(entry.error().message());
    registry_default = entry->metadata.default_model;
  }

  std::optional<std::string> stored_model;
  if (same_as_stored && stored.model_config) stored_model = stored.model_config->model_name;
  const std::optional<std::string> resumed_env_model = options.run_behavior.resume ? env_model : std::nullopt;
  std::optional<std::string> late_recipe_model;
  std::optional<std::string> late_configured_model;
  if (!explicit_provider) {
    if (settings) late_recipe_model = settings->tovan_model;
    late_configured_model = config::providers::active_model_name(config);
  }
  const std::optional<std::string> model_name =
      first_of(options.model_options.model, resumed_env_model, stored_model, recipe_model, env_model, configured_model, entry_model,
               registry_default, late_recipe_model, late_configured_model);
  if (!model_name) co_return build_exit(kNoModelMessage);

  provider::ModelConfig model;
  if (options.run_behavior.resume && same_as_stored && stored.model_config && stored.model_config->model_name == *model_name) {
    model = std::move(*stored.model_config);
    provider::apply_effort_suffix(model);
    auto refreshed = config::model::refresh_cache_ttl(config, std::move(model));
    if (!refreshed) co_return build_exit("Invalid cache TTL configuration: " + refreshed.error().message());
    model = std::move(*refreshed);
  } else {
    auto built = config::model::new_for_provider(config, name, *model_name);
    if (!built) co_return build_exit("Failed to create model configuration: " + built.error().message());
    model = std::move(*built);
  }
  if (settings && settings->temperature) model.temperature = settings->temperature;
  if (!options.run_behavior.interactive) model = std::move(model).with_default_cache_ttl();
  co_return ResolvedModel{name, std::move(model)};
}

async::Task<BuildResult<CreatedProvider>> create_provider(ResolvedModel resolved, std::vector<extension::ExtensionConfig> extensions,
                                           const SessionBuildOptions& options, const config::Config& config) {
  auto created = co_await provider_registry::init::create(resolved.provider_name, extensions);
  if (created) {
    co_return CreatedProvider{std::move(*created), std::move(resolved.provider_name),
                              std::move(resolved.model_config)};
  }
  tovan::Error failure = std::move(created.error());
  if (auto note = provider_registry::init::unknown_provider_note(failure, resolved.provider_name)) print_warning(*note);
  if (options.run_behavior.resume && !options.model_options.provider && is_missing_configuration_error(failure)) {
    const auto default_provider = config::providers::active_provider_name(config);
    if (!default_provider) co_return build_exit(kNoProviderMessage);
    const auto default_model = config::providers::active_model_name(config);
    if (!default_model) co_return build_exit(kNoModelMessage);
    print_warning(fmt::format(
        "Could not create the session's original provider '{}' ({}). Falling back to the default provider '{}'.",
        resolved.provider_name, failure.message(), *default_provider));
    auto model = config::model::new_for_provider(config, *default_provider, *default_model);
    if (!model) co_return build_exit("Failed to create model configuration: " + model.error().message());
    if (!options.run_behavior.interactive) *model = std::move(*model).with_default_cache_ttl();
    auto fallback = co_await provider_registry::init::create(*default_provider, std::move(extensions));
    if (fallback) co_return CreatedProvider{std::move(*fallback), *default_provider, std::move(*model)};
    failure = std::move(fallback.error());
  }
  co_return build_exit(creation_failure_message(failure));
}

}  // namespace tovan::session_builder
