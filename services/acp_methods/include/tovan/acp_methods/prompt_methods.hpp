#pragma once
// The program's own methods on the prompt templates a user may replace:
// "_tovan/unstable/config/prompts/list|get|save|reset". A user's copy is the file of the
// template's name in the folder "prompts" of the configuration folder; only names of the
// catalogue are accepted, so no request reaches another file.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::prompt_methods {

// One handler per method.
async::Task<std::expected<Json, acp_protocol::Error>> prompts_list(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> prompts_get(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> prompts_save(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> prompts_reset(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::prompt_methods
