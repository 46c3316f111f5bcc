#pragma once
// The status hook: TOVAN_STATUS_HOOK names a command that is started in the background
// with the session's status word ("thinking", "waiting") appended. The session never
// waits for it and never reports its failures.

#include <string>
#include <string_view>
#include <vector>

namespace tovan::output {

// The argument vector of the hook: the POSIX shell running the configured command with
// the status appended as one quoted word.
[[nodiscard]] std::vector<std::string> status_hook_argv(std::string_view hook, std::string_view status);

void run_status_hook(std::string_view status);

}  // namespace tovan::output
