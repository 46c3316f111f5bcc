#pragma once
// The onboarding import over ACP: "import/scan" offers the settings that already exist on
// the machine (a configuration folder of this program, Claude Desktop's MCP servers) as
// candidates with counts; "import/apply" takes over the picked ones: provider and model,
// extension entries, secrets (into the secret store) and skills.

#include <expected>
#include <optional>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/connection.hpp>

namespace tovan::acp_methods::onboarding_import {

// The scan and apply methods.
async::Task<std::expected<Json, acp_protocol::Error>> import_scan(const acp_protocol::IncomingRequest& request, SharedServerState server);
async::Task<std::expected<Json, acp_protocol::Error>> import_apply(const acp_protocol::IncomingRequest& request, SharedServerState server);

}  // namespace tovan::acp_methods::onboarding_import
