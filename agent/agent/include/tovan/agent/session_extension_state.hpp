#pragma once
// Which extensions a session had enabled: recorded on the session under
// "enabled_extensions.v0", read back with the platform registry's filter, and removed one
// at a time by key.

#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::config {
class Config;
}

namespace tovan::agent {

// The list recorded on the session; none when nothing usable is recorded. Platform
// entries the platform registry does not know are dropped, the rest keep their order.
[[nodiscard]] std::optional<std::vector<extension::ExtensionConfig>> session_enabled_extensions(
    const session_record::ExtensionData& data);

// The configuration's enabled extension entries, in file order.
[[nodiscard]] std::vector<extension::ExtensionConfig> configured_enabled_extensions(const config::Config& config);

// The extensions a provider of the session is built with: the list the session records,
// else the configuration's enabled entries.
[[nodiscard]] std::vector<extension::ExtensionConfig> provider_extensions(const session_record::ExtensionData& data,
                                                                           const config::Config& config);

// The extension data with the list recorded in it; the other extension states stay.
[[nodiscard]] session_record::ExtensionData with_enabled_extensions(const session_record::ExtensionData& data,
                                                             const std::vector<extension::ExtensionConfig>& configs);

// Records the list on the session; the session's other extension states stay.
async::Task<Result<void>> save_extension_state(Agent& agent, std::vector<extension::ExtensionConfig> configs,
                                               std::string session_id);

// Records every extension the agent's extension manager has loaded.
async::Task<Result<void>> persist_extension_state(Agent& agent, std::string session_id);

// Starts one extension for the session (in its working folder) and then records every
// extension the agent runs on the session. A start failure is the extension manager's
// text; when only the record fails the extension keeps running and the error reads
// "error during extension setup: Failed to persist extension state: {}".
async::Task<Result<void>> add_extension(Agent& agent, extension::ExtensionConfig config, std::string session_id);

// Stops the extension of that key when the session records it exactly once and records
// the rest: false when the session (or, without a record, the configuration) has no such
// key; "Duplicate session extension key '{}'" when it has it twice.
async::Task<Result<bool>> remove_session_extension(Agent& agent, std::string key, std::string session_id);

}  // namespace tovan::agent
