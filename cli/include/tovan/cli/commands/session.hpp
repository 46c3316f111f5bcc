#pragma once
// `tovan session <sub-command>`: list, remove, export, import and diagnostics of the
// stored sessions. Each command takes the store and the prompts it asks with, so tests
// run them on a store in a temporary folder; `handle_session_command` hands them the
// process's own.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/base/time.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::output {
class TerminalPrompts;
}
namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::session {
class SessionManager;
}  // namespace tovan::session

namespace tovan::cli {

async::Task<Result<void>> handle_session_command(cli_definition::SessionCommand command);

// The process-wide session store's manager; fails when the data folder cannot be made.
[[nodiscard]] Result<std::shared_ptr<session::SessionManager>> process_session_manager();

// The session an `Identifier` names: its id as given, the first listed session whose
// name or id equals the name, or the file stem of the path.
async::Task<Result<std::string>> session_id_from_identifier(const session::SessionManager& manager,
                                                            cli_definition::Identifier identifier);

namespace commands::session {

using tovan::session::SessionManager;

// "2026-01-02 03:04:05 UTC", with the fraction of a second when it is not zero.
[[nodiscard]] std::string format_utc_time(SystemTime time);
// The time a session was last active: its latest message, else its last update.
[[nodiscard]] SystemTime activity_time(const tovan::session_record::Session& session);

async::Task<Result<void>> list_command(const SessionManager& manager, cli_definition::SessionCommand::List options);
async::Task<Result<void>> remove_command(const SessionManager& manager, output::TerminalPrompts& prompts,
                                         cli_definition::SessionCommand::Remove options);
// The id the user picks for export or diagnostics.
async::Task<Result<std::string>> choose_session(const SessionManager& manager, output::TerminalPrompts& prompts);
// The session export or diagnostics works on: the one the identifier names, else the
// one the user picks. A failed pick is written as "Error: ..." and gives no session (the
// command then ends without failing).
async::Task<Result<std::optional<std::string>>> target_session(const SessionManager& manager,
                                                               output::TerminalPrompts& prompts,
                                                               std::optional<cli_definition::Identifier> identifier);
async::Task<Result<void>> export_command(const SessionManager& manager, output::TerminalPrompts& prompts,
                                         cli_definition::SessionCommand::Export options);
async::Task<Result<void>> import_command(const SessionManager& manager, cli_definition::SessionCommand::Import options);
async::Task<Result<void>> diagnostics_command(const SessionManager& manager, output::TerminalPrompts& prompts,
                                              cli_definition::SessionCommand::Diagnostics options);

}  // namespace commands::session
}  // namespace tovan::cli
