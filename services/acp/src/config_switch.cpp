#include "tovan/acp/config_switch.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include <tovan/acp/effort_updates.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/acp/response_builder.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/agent/provider_mode.hpp>
#include <tovan/agent/registry_provider_source.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server::config_switch {

namespace {

struct SessionProvider {
  std::shared_ptr<agent::Agent> agent;
  provider::ProviderPtr provider;
  std::string name;
  provider::ModelConfig config;
};

async::Task<std::expected<SessionProvider, acp_protocol::Error>> session_provider(AcpServerAgent& server,
                                                                    const std::string& session_id) {
  TOVAN_CO_TRY(auto agent, co_await server.get_session_agent(session_id));
  auto provider = (agent)->provider();
  if (!provider) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to get provider", provider.error().message()));
  std::string name((*provider)->get_name());
  auto config = co_await (agent)->resolve_model_config(session_id);
  if (!config) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve model config", config.error().message()));
  }
  co_return SessionProvider{std::move(agent), std::move(*provider), std::move(name), std::move(*config)};
}

// Creates the named provider in the session's folder, with the session's extensions, and
// installs it with `config`; the approval mode goes to the new provider and the session.
async::Task<tovan::Result<void>> switch_provider(AcpServerAgent& server, agent::Agent& live,
                                                 const std::string& session_id,
                                                 const std::string& name, provider::ModelConfig config) {
  auto stored = co_await live.sessions()->get_session(session_id, false);
  if (!stored) co_return std::unexpected(tovan::Error("Failed to get session: " + stored.error().message));
  auto extensions = agent::provider_extensions(stored->extension_data, config::Config::global());
  auto created = co_await server.provider_source->create(name, std::move(extensions), stored->working_dir);
  if (!created) co_return std::unexpected(tovan::Error("Could not create provider: " + created.error().message()));
  auto installed = co_await live.update_provider(*created, std::move(config), session_id);
  if (!installed) co_return installed;
  // The new provider learns the agent's mode, and the session records it again.
  auto recording = live.update_tovan_mode(live.tovan_mode(), session_id);
  co_return co_await std::move(recording);
}

async::Task<std::expected<void, acp_protocol::Error>> rebuild(AcpServerAgent& server, agent::Agent& agent, const std::string& session_id,
                                                const std::string& name, const std::string& model,
                                                const provider::ModelConfig& current) {
  auto built = build_model_config(name, model, current);
  if (!built) co_return std::unexpected(acp_protocol::invalid_params(Json("Invalid model config: " + built.error().message())));
  auto switched = co_await switch_provider(server, agent, session_id, name, std::move(*built));
  if (!switched) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to recreate provider", switched.error().message()));
  }
  // The new provider's session is the one whose effort changes the client now hears of.
  watch_provider_session_state(server, session_id, agent);
  co_return std::expected<void, acp_protocol::Error>{};
}

acp_protocol::Error thinking_effort_error(const tovan::Error& failure, bool invalid_value) {
  Json data("Failed to update thinking effort: " + failure.display_chain());
  return invalid_value ? acp_protocol::invalid_params(std::move(data)) : acp_protocol::internal_error(std::move(data));
}

// The refresh of the switched provider's list goes through the inventory's own plan and
// run; only a stored list is announced to the client.
async::Task<void> refresh_after_switch(std::shared_ptr<AcpServerAgent> server, std::string session_id,
                                       std::string provider_id, acp_protocol::ConnectionHandle connection) {
  const auto& inventory = *server->provider_inventory;
  std::vector<std::string> one{provider_id};
  // No plan, or none for this provider: the answer stands and nothing more is said.
  auto plan = co_await inventory.refresh_entry(std::move(one));
  if (!plan) co_return;
  auto job = std::find_if(plan->started.begin(), plan->started.end(),
                          [&provider_id](const provider_registry::inventory::StartedRefresh& s) { return s.name == provider_id; });
  if (job == plan->started.end()) co_return;
  auto claim = inventory.guard(*job);
  tovan::Result<provider::ProviderPtr> live =
      std::unexpected(tovan::Error("provider changed before inventory refresh completed"));
  auto agent = co_await server->get_session_agent(session_id);
  if (!agent) {
    live = std::unexpected(tovan::Error(agent.error().display()));
  } else if (auto provider = (*agent)->provider(); !provider) {
    live = std::unexpected(provider.error());
  } else if ((*provider)->get_name() == provider_id) {
    live = *provider;
  }
  // Reported here, with the texts of a refresh after a configuration change.
  auto outcome = co_await inventory.finish_refresh(std::move(*job), std::move(live), std::string(), std::move(claim));
  if (outcome.refresh_error) {
    if (outcome.store_error) {
      log::warn(kDispatchLogTarget, "failed to store provider inventory refresh error after config change",
                {{"provider", provider_id}, {"error", *outcome.store_error}, {"refresh_error", *outcome.refresh_error}});
    }
    log::warn(kDispatchLogTarget, "provider inventory refresh failed after config change",
              {{"provider", provider_id}, {"error", *outcome.refresh_error}});
    co_return;
  }
  // The options are built from the store: a list it refused would not be in them.
  if (outcome.store_error) {
    log::warn(kDispatchLogTarget, "failed to store refreshed provider inventory after config change",
              {{"provider", provider_id}, {"error", *outcome.store_error}});
    co_return;
  }
  auto update = co_await server->build_config_update(session_id);
  if (!update) {
    log::warn(kDispatchLogTarget, "failed to build config update after provider inventory refresh",
              {{"provider", provider_id}, {"error", update.error().display()}});
    co_return;
  }
  (void)co_await connection.notify(std::string(acp_protocol::method::session_update), std::move(update->notification));
}

}  // namespace

tovan::Result<provider::ModelConfig> build_model_config(const std::string& provider_name, const std::string& model,
                                                        const provider::ModelConfig& current) {
  const auto& settings = config::Config::global();
  auto base = config::model::new_model_config(settings, provider_name, model);
  if (!base) return std::unexpected(config::model::to_error(base.error()));
  auto overridden = config::model::apply_config_overrides(settings, std::move(*base), provider_name, false);
  if (!overridden) return std::unexpected(config::model::to_error(overridden.error()));
  provider::ModelConfig out = std::move(*overridden).inherit_thinking_params(&current, std::nullopt);
  out = std::move(out).with_default_thinking_effort(config::model::configured_thinking_effort(settings));
  if (provider_name != "azure_foundry") out = config::model::with_canonical_limits(std::move(out), provider_name);
  return out;
}

async::Task<std::expected<void, acp_protocol::Error>> set_session_model(AcpServerAgent& server, std::string session_id,
                                                          std::string model) {
  TOVAN_CO_TRY(auto current, co_await session_provider(server, session_id));
  co_return co_await rebuild(server, *current.agent, session_id, current.name, model, current.config);
}

async::Task<std::expected<void, acp_protocol::Error>> set_session_provider(AcpServerAgent& server, std::string session_id,
                                                             std::string value) {
  const auto& settings = config::Config::global();
  // A key entered since the last read must count for the new provider.
  settings.invalidate_secrets_cache();
  TOVAN_CO_TRY(auto current, co_await session_provider(server, session_id));
  std::string name = value;
  std::string model;
  if (value == "tovan") {
    auto configured = config::providers::active_provider_name(settings);
    if (!configured) {
      co_return std::unexpected(acp_protocol::internal_error(
          Json("Failed to resolve default provider from config: Configuration value not found: TOVAN_PROVIDER")));
    }
    name = *configured;
    auto configured_model = config::providers::active_model_name(settings);
    if (!configured_model) {
      co_return std::unexpected(acp_protocol::internal_error(
          Json("Failed to resolve default model from config: Configuration value not found: TOVAN_MODEL")));
    }
    model = *configured_model;
  } else if (name != current.name) {
    auto entry = co_await provider_registry::init::get_from_registry(name);
    model = entry ? entry->metadata.default_model : std::string("current");
  } else {
    model = current.config.model_name;
  }
  co_return co_await rebuild(server, *current.agent, session_id, name, model, current.config);
}

async::Task<std::expected<void, acp_protocol::Error>> set_session_thinking_effort(AcpServerAgent& server, std::string session_id,
                                                                    std::string effort) {
  TOVAN_CO_TRY(auto agent, co_await server.get_session_agent(session_id));
  auto current_provider = (agent)->provider();
  if (!current_provider) co_return std::unexpected(thinking_effort_error(current_provider.error(), false));
  auto* agent_session = (*current_provider)->agent_session();
  provider::ProviderResult<bool> applied = false;
  if (agent_session != nullptr) applied = co_await agent_session->set_thinking_effort(effort);
  if (!applied) {
    const tovan::Error failure =
        tovan::Error::with_causes("Provider rejected thinking effort update", {applied.error().display()});
    co_return std::unexpected(
        thinking_effort_error(failure, applied.error().kind == provider::ProviderErrorKind::InvalidValue));
  }
  auto current = co_await (agent)->resolve_model_config(session_id);
  if (!current) co_return std::unexpected(thinking_effort_error(current.error(), false));
  if (*applied) {
    provider::Json params = provider::Json::object();
    params["thinking_effort"] = effort;
    provider::ModelConfig next = std::move(*current).merge_request_params(params);
    auto stored = co_await server.session_manager->update_session(session_id).model_config(std::move(next)).apply();
    if (!stored) {
      co_return std::unexpected(thinking_effort_error(
          tovan::Error::with_causes("Failed to persist thinking effort to session", {stored.error().message}), false));
    }
    co_return std::expected<void, acp_protocol::Error>{};
  }
  auto parsed = provider::parse_thinking_effort(effort);
  if (!parsed) co_return std::unexpected(thinking_effort_error(tovan::Error("Invalid thinking effort: " + effort), false));
  provider::ModelConfig next = std::move(*current).with_thinking_effort(*parsed);
  auto switched = co_await switch_provider(server, *agent, session_id, std::string((*current_provider)->get_name()), std::move(next));
  if (!switched) co_return std::unexpected(thinking_effort_error(switched.error(), false));
  co_return std::expected<void, acp_protocol::Error>{};
}

void spawn_inventory_refresh(const async::Executor& executor, std::shared_ptr<AcpServerAgent> server,
                             std::string session_id, std::string provider_id, acp_protocol::ConnectionHandle connection) {
  auto task = refresh_after_switch(std::move(server), std::move(session_id), std::move(provider_id), std::move(connection));
  async::spawn(executor, std::move(task), "acp provider inventory refresh");
}

}  // namespace tovan::acp::server::config_switch
