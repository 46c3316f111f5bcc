#pragma once
// What the provider methods answer beside their own result: whether a provider is now
// configured, and the model-inventory refreshes they start. A refresh returns as soon as
// its background tasks are started; their outcome lands in the inventory.

#include <expected>
#include <string>
#include <vector>

#include <tovan/acp_methods/server_names.hpp>
#include <tovan/acp_protocol/errors.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/config/providers.hpp>

namespace tovan::acp_methods::provider_refresh {

// An ACP-agent provider counts as configured when its `providers` entry is enabled and
// configured; every other one by its registry check, run on the blocking pool. Never
// fails: an unknown id is simply not configured.
async::Task<config::providers::ProviderConfigStatus> provider_config_status(std::string provider_id);

// {"started": [...], "skipped": [{"providerId", "reason"}]}; ids sorted without repeats,
// an empty list standing for every registered provider.
async::Task<std::expected<Json, acp_protocol::Error>> refresh_provider_inventory(AcpServerAgent& server,
                                                                    std::vector<std::string> provider_ids);

// {"status", "refresh"}: what a change to one provider answers, its status read after the
// change and a refresh of its model inventory started.
async::Task<std::expected<Json, acp_protocol::Error>> status_and_refresh(AcpServerAgent& server, const std::string& provider_id);

}  // namespace tovan::acp_methods::provider_refresh
