#pragma once
// One input of the interactive session: from the external editor in always-editor mode,
// else a line typed at the "> " prompt with the prompt's keys bound, classified as a
// message, a slash command, the end of the session or nothing to do.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/slash_command/input_result.hpp"
#include "tovan/input/line_editor.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::input {

struct InputServices {
  const config::Config* config = nullptr;  // null: the process's own
  // Reads one line with the editor; by default from standard input with the prompt drawn
  // on standard output.
  std::function<Result<ReadOutcome>(LineEditor& editor, std::string prompt)> read_line;
  // Runs the editor command on a file; by default `run_editor`.
  std::function<Result<void>(std::string_view command, const std::filesystem::path& file)> run_editor;
  // Where the prompt file is made; by default the system's temporary folder.
  std::filesystem::path temp_folder;
};

// Fails with "Editor helper not set" when the editor has no prompt helper, and with the
// error of the external editor, of the line editor or of the history.
[[nodiscard]] Result<slash_command::InputResult> get_input(LineEditor& editor, const std::vector<std::string>& conversation,
                                            const InputServices& services = {});

// A submitted line as the prompt classifies it: "/" first is a command, the words exit and
// quit end the session, blank asks again, anything else is a message (trimmed).
[[nodiscard]] slash_command::InputResult classify_line(std::string_view line);

}  // namespace tovan::input
