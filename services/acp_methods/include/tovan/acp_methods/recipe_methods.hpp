#pragma once
// The program's own recipe methods: conversions between the wire record, link text,
// recipe file text and YAML, the hidden-character scan, and the recipe library (list,
// save, delete, slash-command binding, cron schedule).

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::recipe_methods {

// One handler per method. Params that do not decode are -32602 with the decoder's text,
// checked before any file is read or written.
async::Task<std::expected<Json, acp_protocol::Error>> recipes_encode(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_decode(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_scan(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_delete(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_schedule(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_slash_command(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_save(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_parse(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> recipes_to_yaml(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::recipe_methods
