#pragma once
// Changing a session's model, provider or thinking effort from an ACP client: the new
// settings built from the configuration, the provider rebuilt for the session, and for a
// provider change the background refresh of that provider's model inventory.

#include <expected>
#include <memory>
#include <string>

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/errors.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/provider/model_config.hpp>

namespace tovan::acp::server::config_switch {

// The settings of `model` on `provider`, keeping the thinking parameters of `current`.
[[nodiscard]] tovan::Result<provider::ModelConfig> build_model_config(const std::string& provider_name,
                                                                     const std::string& model,
                                                                     const provider::ModelConfig& current);

async::Task<std::expected<void, acp_protocol::Error>> set_session_model(AcpServerAgent& server, std::string session_id,
                                                          std::string model);
// "tovan" selects the configured provider and model.
async::Task<std::expected<void, acp_protocol::Error>> set_session_provider(AcpServerAgent& server, std::string session_id,
                                                             std::string provider);
async::Task<std::expected<void, acp_protocol::Error>> set_session_thinking_effort(AcpServerAgent& server, std::string session_id,
                                                                    std::string effort);

// Starts, detached on the runtime rather than the connection, the refresh of
// `provider_id`'s model inventory for the session; once refreshed, the client gets the
// session's options again. Does nothing when the registry does not know the id or a
// refresh of it is already running.
void spawn_inventory_refresh(const async::Executor& executor, std::shared_ptr<AcpServerAgent> server,
                             std::string session_id, std::string provider_id, acp_protocol::ConnectionHandle connection);

}  // namespace tovan::acp::server::config_switch
