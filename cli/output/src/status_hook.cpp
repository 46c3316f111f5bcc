#include "tovan/output/status_hook.hpp"

#include <thread>

#include <fmt/format.h>

#include "tovan/os/child_process.hpp"
#include "tovan/output/settings.hpp"

namespace tovan::output {
namespace {

// A word the shell reads back unchanged: single quotes, with each quote written '\''.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::vector<std::string> status_hook_argv(std::string_view hook, std::string_view status) {
  return {"/bin/sh", "-c", fmt::format("{} {}", hook, shell_word(status))};
}

void run_status_hook(std::string_view status) {
  auto hook = setting_text("TOVAN_STATUS_HOOK");
  if (!hook) return;
  std::vector<std::string> argv = status_hook_argv(*hook, status);
  try {
    std::thread([argv = std::move(argv)]() mutable {
      os::SpawnOptions options;
      options.argv = std::move(argv);
      options.stdin_mode = os::Stdio::Null;
      options.stdout_mode = os::Stdio::Null;
      options.stderr_mode = os::Stdio::Null;
      auto child = os::ChildProcess::spawn(options);
      // Reaped here, off the session's thread, so no finished hook lingers as a zombie.
      if (child) (void)child->wait();
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be made: the hook is skipped like any other failure.
  }
}

}  // namespace tovan::output
