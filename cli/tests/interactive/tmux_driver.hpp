#pragma once
// The built program at a real terminal: one tmux server on a private socket, one 120x40
// window running `tovan` with the given arguments and environment. Keys go in with
// send-keys, pastes as bracketed pastes, and the screen is read back with capture-pane,
// polled until a text shows or a deadline passes. A missing tmux fails the test.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tovan/os/child_process.hpp"

namespace tovan::cli::testing {

class TmuxDriver {
public:
  TmuxDriver(std::filesystem::path folder, std::vector<std::string> args, std::map<std::string, std::string> env)
      : folder_(std::move(folder)), socket_((folder_ / "tmux.sock").string()) {
    std::string command = "cd " + quote(folder_.string()) + " && exec env -u TMUX -u TOVAN_LOG -u TOVAN_PROVIDER "
                          "-u TOVAN_MODEL -u OPENAI_API_KEY -u TOVAN_MODE -u AGENT_SESSION_ID";
    for (const auto& [key, value] : env) command += " " + key + "=" + quote(value);
    command += " " + quote(TOVAN_EXE);
    for (const auto& arg : args) command += " " + quote(arg);
    auto started = tmux({"new-session", "-d", "-x", "120", "-y", "40", "-s", "t", command});
    EXPECT_TRUE(started) << "tmux could not start the program";
    // Keep the window after the program ends, so its last screen can still be read.
    tmux({"set-option", "-t", "t", "remain-on-exit", "on"});
  }
  ~TmuxDriver() { tmux({"kill-server"}); }
  TmuxDriver(const TmuxDriver&) = delete;
  TmuxDriver& operator=(const TmuxDriver&) = delete;

  // Text typed as it is.
  void type(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }
  // A named key: Enter, Tab, Escape, C-c, Down...
  void key(const std::string& name) { tmux({"send-keys", "-t", "t", name}); }
  void line(const std::string& text) {
    type(text);
    key("Enter");
  }
  // A bracketed paste of the text.
  void paste(const std::string& text) {
    tmux({"set-buffer", "-b", "p", text});
    tmux({"paste-buffer", "-p", "-d", "-b", "p", "-t", "t"});
  }
  // The window with its scroll-back.
  std::string screen() {
    auto out = run({"capture-pane", "-p", "-J", "-S", "-2000", "-t", "t"});
    return out.stdout_text;
  }
  // Polls until the screen holds the text `times` times; false at the deadline.
  bool wait_for(const std::string& text, std::size_t times = 1,
                std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (count(screen(), text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Whether the program has ended.
  bool wait_for_exit(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (run({"display-message", "-p", "-t", "t", "#{pane_dead}"}).stdout_text == "1\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
  }

private:
  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  os::ProcessOutput run(std::vector<std::string> args) {
    os::SpawnOptions options;
    options.argv = {"tmux", "-S", socket_, "-f", "/dev/null"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.remove = {"TMUX"};
    auto out = os::run_process(options);
    EXPECT_TRUE(out.has_value()) << "tmux is needed for this test: " << (out ? std::string() : out.error().display());
    return out ? *out : os::ProcessOutput{};
  }
  bool tmux(std::vector<std::string> args) { return run(std::move(args)).status.success(); }

  std::filesystem::path folder_;
  std::string socket_;
};

}  // namespace tovan::cli::testing
