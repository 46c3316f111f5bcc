// Installing a provider for a session: the model settings adjusted for the provider's
// registry entry, the model selected on the provider, and the choice stored on the session.

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/log_target.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/thinking_effort_reset.hpp>
#include <tovan/log/log.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/model_adjustment.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {

async::Task<Result<void>> Agent::update_provider(provider::ProviderPtr provider, provider::ModelConfig model_config,
                                                 std::string session_id) {
  std::string name(provider->get_name());
  // A name the registry does not know (a custom or test provider) keeps its settings.
  auto entry = co_await provider_registry::init::get_from_registry(name);

  provider::ModelConfig adjusted = model_config;
  if (entry) {
    if (auto c = provider_registry::adjust_for_provider(model_config, name)) {
      adjusted = std::move(*c);
    }
  }
  // What the session keeps; the registry entry's adjustment is applied again when read.
  provider::AgentSession* agent = provider->agent_session();
  provider::ModelConfig stored = config::model::reconcile_thinking_effort(
      config::Config::global(), std::move(adjusted), agent != nullptr ? agent->current_session_state() : std::nullopt);
  provider::ModelConfig for_provider = stored;
  if (entry) {
    if (auto c = provider_registry::adjust_for_registry_entry(stored, *entry)) {
      for_provider = std::move(*c);
    }
  }
  {
    std::lock_guard lock(mutex_);
    provider_ = provider;
  }
  {
    // Waits for a read-only judgement that is asking the old provider.
    auto guard = co_await options_.provider_slot->mutex.lock();
    options_.provider_slot->provider = provider;
  }
  if (agent != nullptr) {
    auto selected = co_await agent->set_model(for_provider);
    if (!selected) {
      log::warn(kLogTarget,
                fmt::format("Failed to apply model selection to provider: {}", selected.error().display()));
    }
  }
  auto update = options_.sessions->update_session(session_id).provider_name(name).model_config(stored);
  auto persisted = co_await std::move(update).apply();
  co_return with_context(std::move(persisted), "Failed to persist provider config to session");
}

}  // namespace tovan::agent
