/*
 * Splits the editor command into arguments, appends the file and runs the program in the
 * foreground until it ends. Bad quoting or an empty command is reported before any process is
 * started.
 */
#include "tovan/input/external_editor.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "tovan/slash_command/shell_words.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/os/terminal_mode.hpp"
#include "tovan/base/try.hpp"

namespace tovan::input {

Result<std::vector<std::string>> editor_argv(std::string_view command) {
  std::vector<std::string> words;
  // A single quote character of either kind switches the whole text to shell rules: "/opt/my ed"
  // -w, quoted like this, gives two words, while unquoted /opt/my ed -w gives three.
  if (command.find_first_of("\"'") != std::string_view::npos) {
    auto split = slash_command::posix_words(command);
    if (!split) return std::unexpected(Error(fmt::format("Invalid editor command: unmatched quotes in '{}'", command)));
    words = std::move(*split);
  } else {
    words = slash_command::whitespace_words(command);
  }
  if (words.empty()) return std::unexpected(Error("Empty editor command"));
  return words;
}

Result<void> run_editor(std::string_view command, const std::filesystem::path& file) {
  TOVAN_TRY(auto argv, editor_argv(command));
  // Added after the split, so a path with spaces remains one argument.
  argv.push_back(file.string());
  os::SpawnOptions options;
  options.argv = std::move(argv);
  auto child = os::ChildProcess::spawn(options);
  if (!child) return std::unexpected(Error(child.error().reason()));
  Result<os::ExitStatus> status = std::unexpected(Error(""));
  {
    // The editor runs in its own process group; it must own the terminal to read keys.
    os::ForegroundHandover handover(STDIN_FILENO, child->process_group());
    // Waiting inside the block keeps the handover in force until the editor is done; leaving the
    // scope ends it, on the error return as well.
    auto waited = child->wait();
    if (!waited) return std::unexpected(Error(waited.error().reason()));
    status = *waited;
  }
  // The code is optional, and an empty one does not compare equal to 0: an editor that ended
  // without an exit code reaches the last return, which describes the status instead.
  if (status->code == 0) return {};
  if (status->code) return std::unexpected(Error(fmt::format("Editor exited with non-zero status: {}", *status->code)));
  return std::unexpected(Error(fmt::format("Editor exited with non-zero status: {}", status->describe())));
}

}  // namespace tovan::input
