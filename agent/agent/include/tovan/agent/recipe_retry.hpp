#pragma once
// Recipe retry: after a turn that ends the reply, the recipe's success checks run; when
// they fail and attempts are left, the on-failure command runs and the reply starts over
// from its initial messages.

#include <chrono>
#include <cstdint>
#include <string>

#include <tovan/agent/session_config.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/os/child_process.hpp>

namespace tovan::agent {

enum class RetryOutcome { NotConfigured, ChecksPassed, Retried, AttemptsExhausted };

struct ShellCommandOutput {
  os::ExitStatus status;
  std::string stderr_tail;  // the last 8192 bytes at most
};

// "exit code: 3", a negative code as "0x..." hexadecimal, or the signal.
std::string exit_status_text(const os::ExitStatus& status);

// Runs `command` through the shell with TOVAN_TERMINAL=1 and AGENT=tovan; standard
// error is kept, the rest goes to the null device. Past the limit the child is killed
// and the error is "Shell command timed out after {}s: {}".
async::Task<Result<ShellCommandOutput>> run_shell_command(std::string command, std::chrono::seconds limit);
// True when every check exits with success; stops at the first failure.
async::Task<Result<bool>> run_success_checks(std::vector<SuccessCheck> checks, std::chrono::seconds limit);
async::Task<Result<void>> run_on_failure_command(std::string command, std::chrono::seconds limit);

class RetryTracker {
public:
  void reset() { attempts_ = 0; }
  [[nodiscard]] std::uint32_t attempts() const { return attempts_; }
  // Runs the checks and decides; on AttemptsExhausted `exhausted_message` holds the
  // message for the user.
  async::Task<Result<RetryOutcome>> handle(const RecipeRetryConfig& config);
  std::optional<conversation::Message> exhausted_message;

private:
  std::uint32_t attempts_ = 0;
};

}  // namespace tovan::agent
