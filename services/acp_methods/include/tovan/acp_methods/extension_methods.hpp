/*
 * Declares handlers that share one signature, so a caller can treat them alike: the request comes
 * in by reference, the server state by value, and the answer is a task. A coroutine's frame keeps
 * a reference parameter as a reference and does not copy the request, so the caller should keep
 * the request alive until the task has finished.
 */
#pragma once
// The program's own methods on extensions: the ones kept in config.yaml
// ("_tovan/unstable/config/extensions/list|add|remove|set-enabled") and those of one live
// session ("_tovan/unstable/session/extensions/list|add|remove").

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::extension_methods {

// One handler per method.
async::Task<std::expected<Json, acp_protocol::Error>> session_extensions_add(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_extensions_remove(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_extensions_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
// The outcome is one of two: a Json result or a protocol error, so a caller tests the expected
// before it reads the value.
async::Task<std::expected<Json, acp_protocol::Error>> config_extensions_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> config_extensions_add(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> config_extensions_remove(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> config_extensions_set_enabled(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::extension_methods
