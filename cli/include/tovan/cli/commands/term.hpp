#pragma once
// `tovan term`: ties a shell to one stored terminal session. `init` prints the shell's
// start-up script, `log` stores a typed command line, `run` sends a prompt with the lines
// logged since the agent's last answer, `info` prints a context gauge and the model.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli/cli.hpp"
#include "tovan/cli_definition/command_line.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::session {
class SessionManager;
}

namespace tovan::cli::commands::term {

using tovan::session::SessionManager;

// `term run` ends with status 1 and no further message when no session can be built.
async::Task<Result<Outcome>> run_term(cli_definition::TermCommand command);

// The script for the shell with the three placeholders filled in.
[[nodiscard]] std::string init_script(cli_definition::TermShell shell, std::string_view session_id, std::string_view tovan_bin,
                                      bool default_handler);

async::Task<Result<void>> print_init_script(const SessionManager& manager, cli_definition::TermShell shell,
                                            std::optional<std::string> name, bool default_handler);
async::Task<Result<void>> log_shell_command(const SessionManager& manager, std::string command);
// Steps of `term run` up to the agent's turn: the working folder stored, the trailing
// logged lines taken out of the session, and the prompt that carries them.
async::Task<Result<std::string>> prepare_prompt(const SessionManager& manager, std::string session_id,
                                                std::vector<std::string> words);
async::Task<Result<void>> print_session_status(const SessionManager& manager);

// The logged lines' texts oldest first, turn-context messages left out; nothing when none
// is left. `newest_first` is the order the lines were collected in.
[[nodiscard]] std::optional<std::string> format_shell_history(const std::vector<conversation::Message>& newest_first);
// The five-cell gauge of `tokens` out of `limit`.
[[nodiscard]] std::string context_gauge(std::uint64_t tokens, std::uint64_t limit);
// The part after the last "/", without a leading "tovan-".
[[nodiscard]] std::string model_label(std::string_view model);

}  // namespace tovan::cli::commands::term
