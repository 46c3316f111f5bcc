#pragma once
// Editing a stored conversation as YAML in an external editor.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/conversation/message.hpp"

namespace tovan::cli_session {

// What the edit needs of the configuration store and of the interactive session.
struct EditorServices {
  // `config::prompt_editor`: the TOVAN_PROMPT_EDITOR setting (environment first, then the
  // configuration store); an error, none and "" all count as unset.
  std::function<Result<std::optional<std::string>>()> prompt_editor;
  // `editor::run_editor`: runs the command on the file, sharing the console, and waits.
  std::function<Result<void>(std::string_view command, const std::filesystem::path& file)> run_editor;
  // Reads an environment variable (VISUAL, EDITOR).
  std::function<std::optional<std::string>(std::string_view name)> environment;
};

// The first non-empty of the prompt-editor setting, VISUAL, EDITOR, else "vi".
std::string choose_editor_command(const EditorServices& services);

// Writes the messages as YAML to a new temporary file, runs the editor on it, reads the
// file back and returns the edited list. The file is removed on every path.
Result<std::vector<conversation::Message>> edit_messages_in_editor(const std::vector<conversation::Message>& messages,
                                                                   const EditorServices& services);

}  // namespace tovan::cli_session
