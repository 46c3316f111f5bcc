// The model settings of a session: the ones stored on it, else the configured provider's
// and model's; for a turn, adjusted again for the current provider's registry entry.

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/session_model_config.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/model_adjustment.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {

async::Task<Result<provider::ModelConfig>> session_model_config(const session::SessionManager* sessions,
                                                               std::string session_id) {
  if (sessions) {
    // A session that cannot be loaded is one without stored settings.
    auto session = co_await sessions->get_session_record(std::move(session_id));
    if (session && session->model_config) {
      co_return std::move(*session->model_config);
    }
  }
  const config::Config& settings = config::Config::global();
  auto provider_name = config::providers::active_provider_name(settings);
  if (!provider_name) {
    co_return std::unexpected(Error("Could not resolve model config: missing provider"));
  }
  auto model = config::providers::active_model_name(settings);
  if (!model) {
    co_return std::unexpected(Error("Could not resolve model config: missing model"));
  }
  auto built = config::model::new_for_provider(settings, *provider_name, std::move(*model));
  if (!built) {
    co_return std::unexpected(Error(fmt::format("Could not resolve model config: {}", built.error().message())));
  }
  co_return std::move(*built);
}

async::Task<Result<provider::ModelConfig>> Agent::resolve_model_config(std::string session_id) const {
  co_return co_await session_model_config(options_.sessions.get(), std::move(session_id));
}

async::Task<Result<provider::ModelConfig>> Agent::effective_model_config(std::string session_id) const {
  TOVAN_CO_TRY(auto config, co_await resolve_model_config(std::move(session_id)));
  std::string name;
  {
    TOVAN_CO_TRY(auto current, provider());
    name = std::string((current)->get_name());
  }
  auto entry = co_await provider_registry::init::get_from_registry(std::move(name));
  if (!entry) {
    co_return std::move(config);
  }
  // Invalid override settings leave the stored settings as they are.
  auto adjusted = provider_registry::adjust_for_registry_entry(config, *entry);
  if (!adjusted) {
    co_return std::move(config);
  }
  co_return std::move(*adjusted);
}

}  // namespace tovan::agent
