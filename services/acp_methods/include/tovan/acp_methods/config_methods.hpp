#pragma once
// The program's own configuration methods: single keys read (secrets masked), written and
// removed, the whole configuration read; the default provider and model; the five
// checked preferences. "TOVAN_PROVIDER", "active_provider" and "TOVAN_MODEL" stand for
// the active provider and its model and go through the provider bookkeeping.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::config_methods {

// One handler per method (the configured extensions and prompts have their own methods).
async::Task<std::expected<Json, acp_protocol::Error>> preferences_read(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> preferences_save(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> config_read(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> config_upsert(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> config_remove(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> config_read_all(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> defaults_read(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> defaults_save(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> defaults_clear(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::config_methods
