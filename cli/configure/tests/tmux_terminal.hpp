#pragma once
// The built program in a real terminal: a detached tmux session of 120x40 on a server of
// its own, keys sent as tmux key names or literal text, the screen read back and polled
// until a text shows or a deadline passes. The pane stays readable after the program ends.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovan::configure::testing {

class TmuxTerminal {
public:
  // Runs `argv` (shell-quoted here) with `env` added to the caller's environment, in
  // `folder`. Fails the current test when tmux cannot start it; a missing tmux fails too.
  TmuxTerminal(const std::filesystem::path& socket_folder, std::vector<std::string> argv,
               std::map<std::string, std::string> env, std::vector<std::string> remove,
               const std::filesystem::path& folder);
  ~TmuxTerminal();
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  [[nodiscard]] bool started() const { return started_; }
  // tmux key names: "Escape", "Enter", "Down", "Space", "C-c".
  void keys(const std::vector<std::string>& names);
  // Typed text, character by character as it stands.
  void type(const std::string& text);
  // What the pane shows now, lines joined by line breaks.
  [[nodiscard]] std::string screen();
  // Polls the screen until it holds `text`; the last screen either way.
  [[nodiscard]] bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // The program's exit status once it has ended within the timeout.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  [[nodiscard]] const std::string& last_screen() const { return last_; }

private:
  std::string tmux(std::vector<std::string> args);
  std::filesystem::path socket_;
  std::filesystem::path status_file_;
  bool started_ = false;
  std::string last_;
};

}  // namespace tovan::configure::testing
