#pragma once
// The program's own methods on skills, agents and projects:
// "_tovan/unstable/sources/create|list|update|delete|export|import". Each decodes its
// request record, resolves the target where there is one and hands the rest to the
// sources library unchanged; a source error is -32602 or -32603 with its text as data.

#include <expected>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::source_methods {

using Answer = std::expected<Json, acp_protocol::Error>;

async::Task<Answer> create_source(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<Answer> list_sources(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<Answer> update_source(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<Answer> delete_source(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<Answer> export_source(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<Answer> import_sources(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::source_methods
