#pragma once
// The larger slash commands of the interactive prompt, each carried out by the input
// dispatch after its common first steps. Refusals are printed; the errors they return
// end the session.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/slash_command/input_result.hpp>

namespace tovan::input {
class LineEditor;
}

namespace tovan::cli_session {

class CliSession;

// mode_switching.cpp
async::Task<Result<void>> set_mode(CliSession& session, const std::string& typed);
async::Task<Result<void>> switch_model(CliSession& session, std::optional<std::string> provider,
                                       std::optional<std::string> model);

// conversation_reset.cpp
async::Task<Result<void>> clear_conversation(CliSession& session);
async::Task<Result<void>> start_new_session(CliSession& session);
async::Task<Result<void>> compact_conversation(CliSession& session);

// prompt_commands.cpp
async::Task<Result<void>> list_prompts(CliSession& session, std::optional<std::string> extension);
async::Task<Result<void>> run_prompt_command(CliSession& session, slash_command::PromptCommandOptions options);
async::Task<Result<void>> list_skills();
async::Task<Result<void>> load_skills(CliSession& session, const std::vector<std::string>& names);
async::Task<Result<void>> open_editor(CliSession& session, std::optional<std::string> initial_text,
                                      input::LineEditor& editor, const std::vector<std::string>& conversation_lines);

// A reply to the conversation as it stands, under the thinking indicator.
async::Task<Result<void>> reply_with_indicator(CliSession& session);

}  // namespace tovan::cli_session
