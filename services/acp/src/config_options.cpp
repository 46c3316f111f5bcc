// Changing one configuration option of a session, and the options rebuilt from the
// session's live agent afterwards.

#include <tovan/acp/config_switch.hpp>
#include <tovan/acp/response_builder.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

async::Task<std::expected<AcpServerAgent::ConfigUpdate, acp_protocol::Error>> AcpServerAgent::build_config_update(
    std::string session_id) {
  auto stored = co_await session_manager->get_session(session_id, false);
  if (!stored) co_return std::unexpected(acp_protocol::internal_error(Json(stored.error().message)));
  TOVAN_CO_TRY(auto agent, co_await get_session_agent(session_id));
  auto provider = (agent)->provider();
  if (!provider) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to get provider", provider.error().message()));
  const std::string provider_name((*provider)->get_name());
  auto config = co_await (agent)->resolve_model_config(session_id);
  if (!config) co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to resolve model config", config.error().message()));
  const auto mode = (agent)->tovan_mode();
  auto entry = co_await provider_inventory->entry_for_provider(provider_name);
  if (!entry) co_return std::unexpected(acp_protocol::internal_error(Json(entry.error().message())));
  if (!*entry) co_return std::unexpected(acp_protocol::internal_error(Json("Unknown provider inventory: " + provider_name)));

  const auto models = response_builder::build_model_choices(config->model_name, (*entry)->models);
  const Json modes = response_builder::build_mode_state(mode);
  const auto providers = co_await response_builder::build_provider_choices(provider_name);
  // The provider option shows what the session stored, "tovan" when it stored nothing.
  Json options = response_builder::build_config_options(modes, models, *config, stored->provider_name.value_or("tovan"),
                                                         providers, response_builder::thinking_effort_source(*agent));
  Json update = Json::object();
  update["sessionUpdate"] = "config_option_update";
  update["configOptions"] = options;
  Json notification = Json::object();
  notification["sessionId"] = session_id;
  notification["update"] = std::move(update);
  co_return ConfigUpdate{std::move(notification), std::move(options)};
}

async::Task<std::expected<Json, acp_protocol::Error>> AcpServerAgent::set_config_option(acp_protocol::SetSessionConfigOptionRequest request) {
  if (!request.value_id) co_return std::unexpected(acp_protocol::invalid_params(Json("Expected a value ID")));
  const std::string& id = request.config_id;
  if (id == "mode") {
    TOVAN_CO_TRY([[maybe_unused]] auto&& changed, co_await set_session_mode(request.session_id, *request.value_id));
    co_return Json::object();
  }
  std::expected<void, acp_protocol::Error> changed;
  if (id == "model") {
    changed = co_await config_switch::set_session_model(*this, request.session_id, *request.value_id);
  } else if (id == "provider") {
    changed = co_await config_switch::set_session_provider(*this, request.session_id, *request.value_id);
  } else if (id == "thinking_effort") {
    changed = co_await config_switch::set_session_thinking_effort(*this, request.session_id, *request.value_id);
  } else {
    co_return std::unexpected(acp_protocol::invalid_params(Json("Unsupported config option: " + id)));
  }
  TOVAN_CO_TRY_VOID(changed);
  co_return Json::object();
}

}  // namespace tovan::acp::server
