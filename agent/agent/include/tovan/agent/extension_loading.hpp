#pragma once
// Starting extensions in an agent: a session's recorded extensions all at once (each
// failure reported by name while the others go on, the state recorded on the session
// when something started), one extension with the session's working folder and the
// agent's container, and the command line's steps over a bare extension manager.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/extension_manager/container.hpp>
#include <tovan/extension_manager/extension_error.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::agent {

struct ExtensionLoadResult {
  std::string name;  // the configuration's name as written
  bool success = false;
  std::optional<std::string> error;  // the start failure's display text
};

// Starts one extension in the agent's extension manager with the session's working
// folder and the agent's container. The container lock is held until the start is done,
// so one agent's starts run one after another.
async::Task<extension_manager::ExtensionResult<void>> add_extension_to_manager(Agent& agent,
                                                                               extension::ExtensionConfig config,
                                                                               std::string session_id);

// One extension of a session's bulk load: skipped when one of that name is loaded already.
async::Task<ExtensionLoadResult> load_extension_for_session(std::shared_ptr<Agent> agent,
                                                            extension::ExtensionConfig config, std::string session_id);

// Every extension recorded on the session, concurrently within the calling task; results
// in configuration order. Stdio and HTTP extensions are set aside when the provider runs
// its own tools.
async::Task<std::vector<ExtensionLoadResult>> load_extensions_from_session(std::shared_ptr<Agent> agent,
                                                                           session_record::Session session);

// The command line's extension list started all at once with the session's working
// folder (when the session can be read) and the agent's container, read once; the
// session then records what the agent runs. Results in list order; the error is the
// failed record, and the extensions that started keep running.
async::Task<Result<std::vector<ExtensionLoadResult>>> bulk_load_extensions(
    std::shared_ptr<Agent> agent, std::vector<extension::ExtensionConfig> configs, std::string session_id);

// One extension of the command line's list, started on `manager` with what the caller
// read from the session and the agent once; takes no agent lock.
async::Task<ExtensionLoadResult> load_extension_into_manager(
    extension::ExtensionConfig config, std::string session_id, std::optional<std::filesystem::path> working_dir,
    std::optional<extension_manager::Container> container,
    std::shared_ptr<extension_manager::ExtensionManager> manager);

}  // namespace tovan::agent
