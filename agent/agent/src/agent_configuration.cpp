/*
 * Restores an agent's provider and model from a stored session, with the active settings filling
 * whatever the session lacks. It settles the provider name and model first, then creates the
 * provider, hands it to the agent and finally tells it the session's mode. A provider without a
 * registered default model counts as unavailable and is replaced by the active one, which is also
 * written back to the session. Most failures end the run with an error text.
 */
#include "tovan/agent/agent_configuration.hpp"

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/agent/provider_mode.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
}  // namespace

async::Task<Result<void>> configure_from_session(Agent& agent, const session_record::Session& session,
                                                 ProviderSource& providers) {
  // The session's choice wins over the active one. Name and model are settled separately: a
  // session with a provider name but no model config gets the active model built for its own
  // provider.
  std::optional<std::string> name = session.provider_name ? session.provider_name : providers.active_provider_name();
  if (!name) {
    co_return fail("Could not configure agent: missing provider");
  }
  provider::ModelConfig config;
  if (session.model_config) {
    auto refreshed = providers.refresh_cache_ttl(*session.model_config);
    if (!refreshed) {
      co_return fail(fmt::format("Could not configure agent: {}", refreshed.error().message()));
    }
    config = std::move(*refreshed);
  } else {
    auto model = providers.active_model_name();
    if (!model) {
      co_return fail("Could not configure agent: missing model");
    }
    auto built = providers.model_config_for(*name, *model);
    if (!built) {
      co_return fail(fmt::format("Could not configure agent: invalid model {}", built.error().message()));
    }
    config = std::move(*built);
  }

  // Asked for even when the model is already known, because an empty answer also selects the
  // fallback branch below.
  auto default_model = co_await providers.registered_default_model(*name);
  // A placeholder model name is replaced only by a real default. The config is then rebuilt whole,
  // so nothing of the earlier one carries over.
  if (config.model_name == kCurrentModelPlaceholder && default_model && *default_model != kCurrentModelPlaceholder) {
    auto built = providers.model_config_for(*name, *default_model);
    if (!built) {
      co_return fail(fmt::format("Could not resolve default model: {}", built.error().message()));
    }
    config = std::move(*built);
  }

  // Moved into whichever create call runs; the two branches exclude each other, so the list is
  // consumed once at most.
  std::vector<extension::ExtensionConfig> extensions = provider_extensions(session.extension_data, config::Config::global());
  provider::ProviderPtr created;
  if (default_model) {
    auto made = co_await providers.create(*name, std::move(extensions), session.working_dir);
    if (!made) {
      co_return fail(fmt::format("Could not create provider: {}", made.error().message()));
    }
    created = std::move(*made);
  } else {
    auto fallback = providers.active_provider_name();
    // Falling back to the same name would repeat the lookup that just failed. With session
    // provider "a" unregistered, active "b" is tried, but active "a" ends here.
    if (!fallback || *fallback == *name) {
      co_return fail(fmt::format("Could not create provider: provider '{}' not found", *name));
    }
    log::warn(kLogTarget, fmt::format("Session provider '{}' unavailable, falling back to '{}'", *name, *fallback));
    auto model = providers.active_model_name();
    if (!model) {
      co_return fail("Could not configure fallback provider: missing model");
    }
    auto built = providers.model_config_for(*fallback, *model);
    if (!built) {
      co_return fail(fmt::format("Could not configure fallback provider: invalid model {}", built.error().message()));
    }
    // The session's model belonged to the unavailable provider, so the active model's config
    // replaces it.
    config = std::move(*built);
    auto made = co_await providers.create(*fallback, std::move(extensions), session.working_dir);
    if (!made) {
      co_return fail(
          fmt::format("Could not create provider '{}' or fallback '{}': {}", *name, *fallback, made.error().message()));
    }
    created = std::move(*made);
    // The next restore of this session uses the fallback directly.
    auto update = agent.sessions()->update_session(session.id).provider_name(*fallback).model_config(config);
    auto applied = co_await std::move(update).apply();
    // Saving the switch is not essential: the fallback provider already exists, so a failure is
    // logged and the configuration goes on.
    if (!applied) {
      log::warn(kLogTarget, fmt::format("Failed to update session provider: {}", applied.error().message));
    }
  }

  // The provider pointer is passed as a copy because the mode step below still uses it, whereas
  // config is given away.
  TOVAN_CO_TRY_VOID(co_await agent.update_provider(created, std::move(config), session.id));
  auto telling = tell_provider_mode(*created, session.tovan_mode, session.id);
  auto told = co_await std::move(telling);
  // The agent has already been given the provider by now; an error here does not undo that.
  if (!told) {
    co_return fail(fmt::format("Failed to propagate mode to provider: {}", told.error().display()));
  }
  co_return Result<void>{};
}

}  // namespace tovan::agent
