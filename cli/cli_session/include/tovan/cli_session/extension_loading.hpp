#pragma once
// The session's extensions start in the background: the builder's loading task starts
// them all at once and lists what failed; the session finishes it (refreshing the
// completion cache) and every turn waits for that once before it talks to the agent.

#include <memory>
#include <string>
#include <vector>

#include <tovan/cli_session/cli_session.hpp>
#include <tovan/extension/extension_config.hpp>

namespace tovan::cli_session {

// Starts the extensions on the agent concurrently and records the session's extension
// state. Never fails: each extension that did not start is one named failure (in list
// order), and a failed record is one nameless failure in place of them all.
async::Task<std::vector<ExtensionLoadFailure>> load_extensions_task(std::shared_ptr<agent::Agent> agent,
                                                                    std::vector<extension::ExtensionConfig> extensions,
                                                                    std::string session_id);

// A loading that is over at once with one nameless failure: the builder's stand-in when
// the extension list could not be stored on the session.
ExtensionLoading failed_extension_loading(const async::Executor& ex, Error error);

// Awaits the loading task; then, with `refresh`, rebuilds the completion cache. A task
// that ended without a result gives "Extension loading task failed: {}"; a failed refresh
// gives its error in place of the failures.
async::Task<LoadingResult> finish_extension_loading(std::string session_id, std::shared_ptr<agent::Agent> agent,
                                                    std::shared_ptr<input::CompletionCache> cache,
                                                    CompletionRefresh refresh, ExtensionLoading loading);

}  // namespace tovan::cli_session
