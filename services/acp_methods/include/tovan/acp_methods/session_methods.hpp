#pragma once
// The program's own methods on one stored session: rename, archive and unarchive, info,
// project, conversation truncation, working folder, system prompt, export, share and
// import.

#include <expected>
#include <optional>
#include <string_view>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::session_methods {

// One handler per method; params that do not decode are -32602 with the decoder's text
// as data, and nothing is changed.
async::Task<std::expected<Json, acp_protocol::Error>> session_rename(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_archive(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_unarchive(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_info(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_project_update(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_conversation_truncate(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_working_dir_update(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_system_prompt_set(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_export(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_share_nostr(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> session_import(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::session_methods
