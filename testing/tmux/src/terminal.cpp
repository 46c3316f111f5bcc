#include "tovan/tmux/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tovan/os/child_process.hpp"

namespace tovan::tmux {
namespace {

// A lone Escape is told from the start of a sequence by a pause: the line editor waits
// 30 ms for more. The key after one is held back past that wait.
constexpr auto kAfterLoneEscape = std::chrono::milliseconds(90);
// How long a key may wait for the program to read it: past this the program is taken to
// have stopped reading (it ended, or it reads later), and the test goes on.
constexpr auto kReadDeadline = std::chrono::seconds(10);

// Each terminal is a tmux server of its own: a new session on a server that still runs
// would take that server's environment instead of the one asked for.
std::string next_name(const char* kind, const char* suffix) {
  static std::atomic<int> count{0};
  return std::string(kind) + "-" + std::to_string(count++) + suffix;
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

Terminal::Terminal(const std::filesystem::path& socket_folder, std::vector<std::string> argv,
                   std::map<std::string, std::string> env, std::vector<std::string> remove,
                   const std::filesystem::path& folder, bool clear_environment)
    : socket_(socket_folder / next_name("tmux", ".sock")), status_file_(socket_folder / next_name("exit-status", "")) {
  std::filesystem::remove(status_file_);
  const auto conf = socket_folder / next_name("tmux", ".conf");
  {
    std::ofstream out(conf);
    // The pane outlives the program so that its last screen and status can be read.
    out << "set -g remain-on-exit on\nset -g status off\nset -g escape-time 0\nset -g history-limit 5000\n";
  }
  // tmux does not always learn the status of a program whose terminal closed first; the
  // shell around it writes it down.
  std::string command = "cd " + quoted(folder.string()) + " &&";
  for (const auto& word : argv) command += " " + quoted(word);
  command += "; echo $? > " + quoted(status_file_.string());
  os::SpawnOptions options;
  options.argv = {"tmux", "-S", socket_.string(), "-f", conf.string(), "new-session", "-d", "-x", "120", "-y", "40",
                  command};
  options.clear_environment = clear_environment;
  options.set = std::move(env);
  options.set["TERM"] = "xterm-256color";
  options.remove = std::move(remove);
  options.remove.push_back("TMUX");
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto ran = os::run_process(options);
  started_ = ran && ran->status.success();
  EXPECT_TRUE(started_) << "tmux could not start the program (tmux is needed for this test): "
                        << (ran ? ran->stderr_text + ran->status.describe() : ran.error().display());
}

Terminal::~Terminal() {
  if (started_ && check_at_close_) check_at_close_(*this);
  if (started_) (void)tmux({"kill-server"});
}

std::string Terminal::tmux(std::vector<std::string> args) {
  os::SpawnOptions options;
  options.argv = {"tmux", "-S", socket_.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.remove = {"TMUX"};
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto ran = os::run_process(options);
  return ran ? ran->stdout_text : std::string();
}

void Terminal::keys(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    (void)tmux({"send-keys", name});
    wait_read();
    if (name == "Escape") std::this_thread::sleep_for(kAfterLoneEscape);
  }
}

void Terminal::type(const std::string& text) {
  (void)tmux({"send-keys", "-l", text});
  wait_read();
}

void Terminal::wait_read() {
  if (pane_tty_.empty()) {
    pane_tty_ = tmux({"display-message", "-p", "#{pane_tty}"});
    if (!pane_tty_.empty() && pane_tty_.back() == '\n') pane_tty_.pop_back();
  }
  const auto deadline = std::chrono::steady_clock::now() + kReadDeadline;
  while (std::chrono::steady_clock::now() < deadline && !exit_status()) {
    // The bytes the terminal holds for the program, unread. Opened for each look, so
    // that no descriptor of ours keeps the terminal open once the program has gone.
    const int fd = ::open(pane_tty_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    int unread = 0;
    const bool known = ::ioctl(fd, FIONREAD, &unread) == 0;
    ::close(fd);
    if (!known || unread == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Terminal::line(const std::string& text) {
  type(text);
  key("Enter");
}

void Terminal::line_ahead(const std::string& text) {
  (void)tmux({"send-keys", "-l", text});
  (void)tmux({"send-keys", "Enter"});
}

void Terminal::paste(const std::string& text) {
  (void)tmux({"set-buffer", "-b", "p", text});
  (void)tmux({"paste-buffer", "-p", "-d", "-b", "p"});
  wait_read();
}

std::string Terminal::screen() {
  last_ = tmux({"capture-pane", "-p", "-J"});
  return last_;
}

std::string Terminal::pane_title() {
  std::string title = tmux({"display-message", "-p", "#{pane_title}"});
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

std::string Terminal::scrollback() {
  last_ = tmux({"capture-pane", "-p", "-J", "-S", "-"});
  return last_;
}

bool Terminal::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (screen().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Terminal::wait_for(const std::string& text, std::size_t times, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (count(scrollback(), text) >= times) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<int> Terminal::exit_status() {
  std::string text;
  if (std::ifstream in(status_file_); in) std::getline(in, text);
  int status = 0;
  if (text.empty() || std::from_chars(text.data(), text.data() + text.size(), status).ec != std::errc()) {
    return std::nullopt;
  }
  return status;
}

std::optional<int> Terminal::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto status = exit_status()) {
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

std::size_t Terminal::count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace tovan::tmux
