#include "tovan/output/status_hook.hpp"

#include <thread>

#include <fmt/format.h>

#include "tovan/base/shell_words.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/output/settings.hpp"

namespace tovan::output {

std::vector<std::string> status_hook_argv(std::string_view hook, std::string_view status) {
  return {"/bin/sh", "-c", fmt::format("{} {}", hook, base::shell_quoted(status))};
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
