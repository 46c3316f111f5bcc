#pragma once
// A program at a real terminal: a detached tmux session of 120x40 on a server of its
// own, keys sent as tmux key names or literal text, pastes as bracketed pastes, and the
// pane read back and polled until a text shows or a deadline passes. The pane stays
// readable after the program ends, and the program's exit status is kept. A missing
// tmux fails the current test.
//
//   tmux::Terminal term(folder, {exe, "run"}, {{"NO_COLOR", "1"}}, {"TOVAN_LOG"}, folder);
//   term.line("/exit");
//   EXPECT_EQ(term.wait_exit(), 0);

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovan::tmux {

class Terminal {
public:
  // Runs `argv` (shell-quoted here) in `folder` with `env` added to the caller's
  // environment (to none of it when `clear_environment`) and the names in `remove` taken
  // out of it. The socket and the exit status live in `socket_folder`.
  Terminal(const std::filesystem::path& socket_folder, std::vector<std::string> argv,
           std::map<std::string, std::string> env, std::vector<std::string> remove,
           const std::filesystem::path& folder, bool clear_environment = false);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  [[nodiscard]] bool started() const { return started_; }

  // tmux key names: "Escape", "Enter", "Down", "Space", "C-c". Each returns once the
  // program has read it; a lone Escape then waits out the editor's pause that tells it
  // from a sequence.
  void keys(const std::vector<std::string>& names);
  void key(const std::string& name) { keys({name}); }
  // Typed text, character by character as it stands, once the program has read it.
  void type(const std::string& text);
  // The text, then Enter.
  void line(const std::string& text);
  // The same typed ahead: it returns at once, read or not, as a user types while the
  // program is busy.
  void line_ahead(const std::string& text);
  // A bracketed paste of the text.
  void paste(const std::string& text);

  // What the pane shows now, lines joined by line breaks.
  [[nodiscard]] std::string screen();
  // The pane with its scroll-back.
  [[nodiscard]] std::string scrollback();
  [[nodiscard]] const std::string& last_screen() const { return last_; }
  // The pane's title, as a program last set it (ESC ]0; or ESC ]2;).
  [[nodiscard]] std::string pane_title();

  // Polls the visible pane until it holds `text`.
  [[nodiscard]] bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // Polls the pane with its scroll-back until it holds `text` at least `times` times.
  [[nodiscard]] bool wait_for(const std::string& text, std::size_t times,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The program's exit status once it has ended within the timeout; none fails the test.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  // The exit status as the shell gave it (128 + the signal for a program a signal
  // ended), none while the program runs.
  [[nodiscard]] std::optional<int> exit_status();

  // A check of the terminal run just before it is closed, such as how the program ended.
  void check_at_close(std::function<void(Terminal&)> check) { check_at_close_ = std::move(check); }

  [[nodiscard]] static std::size_t count(const std::string& haystack, const std::string& needle);

private:
  std::string tmux(std::vector<std::string> args);
  // Returns once the program has read what was sent to its terminal, or has ended.
  void wait_read();
  std::string pane_tty_;
  std::filesystem::path socket_;
  std::filesystem::path status_file_;
  bool started_ = false;
  std::string last_;
  std::function<void(Terminal&)> check_at_close_;
};

}  // namespace tovan::tmux
