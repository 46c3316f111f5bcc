/*
 * Runs a program inside a detached tmux session on a private socket and drives it through separate
 * tmux commands. The constructor starts the session; after that, keys and type send input, screen
 * captures the pane, and wait_for polls those captures until a text appears. The exit status takes
 * another path: the shell around the program writes it to a file, which wait_exit polls. The
 * destructor ends the server if the start succeeded.
 */
#include "tmux_terminal.hpp"

#include <charconv>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tovan/os/child_process.hpp"

namespace tovan::configure::testing {
namespace {

// Quotes a word for the shell. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

TmuxTerminal::TmuxTerminal(const std::filesystem::path& socket_folder, std::vector<std::string> argv,
                           std::map<std::string, std::string> env, std::vector<std::string> remove,
                           const std::filesystem::path& folder)
    : socket_(socket_folder / "tmux.sock"), status_file_(socket_folder / "exit-status") {
  // A status left by an earlier run in this folder would make wait_exit return at once.
  std::filesystem::remove(status_file_);
  const auto conf = socket_folder / "tmux.conf";
  {
    std::ofstream out(conf);
    // The pane outlives the program so that its last screen and status can be read.
    out << "set -g remain-on-exit on\nset -g status off\nset -g escape-time 0\n";
  }
  // tmux does not always learn the status of a program whose terminal closed first; the
  // shell around it writes it down.
  std::string command = "cd " + quoted(folder.string()) + " &&";
  for (const auto& word : argv) command += " " + quoted(word);
  // The semicolon binds more loosely than &&, so a status is written even when the cd fails and
  // the program never starts.
  command += "; echo $? > " + quoted(status_file_.string());
  os::SpawnOptions options;
  options.argv = {"tmux", "-S", socket_.string(), "-f", conf.string(), "new-session", "-d", "-x", "120", "-y", "40",
                  command};
  options.set = std::move(env);
  // Set after the caller's variables are moved in, so this value wins over theirs.
  options.set["TERM"] = "xterm-256color";
  options.remove = std::move(remove);
  // Drops the mark of a tmux session the tests may themselves be running in.
  options.remove.push_back("TMUX");
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto ran = os::run_process(options);
  started_ = ran && ran->status.success();
  EXPECT_TRUE(started_) << "tmux could not start the program: "
                        << (ran ? ran->stderr_text + ran->status.describe() : ran.error().display());
}

TmuxTerminal::~TmuxTerminal() {
  if (started_) (void)tmux({"kill-server"});
}

// Returns what tmux printed, or an empty string if it could not be run. A failing tmux status is
// not reported, so callers see only missing text.
std::string TmuxTerminal::tmux(std::vector<std::string> args) {
  os::SpawnOptions options;
  options.argv = {"tmux", "-S", socket_.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto ran = os::run_process(options);
  return ran ? ran->stdout_text : std::string();
}

void TmuxTerminal::keys(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    (void)tmux({"send-keys", name});
    // A lone Escape is told from a sequence by a pause: keys must not run together.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
  }
}

// With -l the text is sent literally; without it, a word such as "Enter" would be taken as the
// name of a key.
void TmuxTerminal::type(const std::string& text) {
  (void)tmux({"send-keys", "-l", text});
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

std::string TmuxTerminal::screen() {
  // -J joins wrapped lines, so a text that runs past the 120 columns can still be found in one
  // piece.
  last_ = tmux({"capture-pane", "-p", "-J"});
  return last_;
}

// Looks at the screen before the clock, so even a zero timeout gets one capture.
bool TmuxTerminal::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (screen().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<int> TmuxTerminal::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::string text;
    if (std::ifstream in(status_file_); in) std::getline(in, text);
    int status = 0;
    // The shell creates the file before echo fills it, so an empty text means the status is not
    // written yet and polling goes on. The capture that follows keeps the final screen in `last_`.
    if (!text.empty() && std::from_chars(text.data(), text.data() + text.size(), status).ec == std::errc()) {
      (void)screen();
      return status;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end in time";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tovan::configure::testing
