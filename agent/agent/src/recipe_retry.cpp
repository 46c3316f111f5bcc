/*
 * Decides whether a recipe run is finished, should be tried again or has used up its attempts, by
 * running shell commands. RetryTracker::handle runs the success checks first, then compares the
 * attempt count, then runs the on_failure command if there is one. Every command goes through
 * run_shell_command, which puts a time limit around run_child. A nonzero exit is a normal result
 * there; errors mean that the command could not be run, read or waited for, or ran out of time.
 */
#include "tovan/agent/recipe_retry.hpp"

#include <array>

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/log_target.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/settings.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/async_child_process.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

// Upper bound on the stderr kept for each command; older output is dropped first.
constexpr std::size_t kTailBytes = 8192;

// Makes stderr fit for log and error texts. A byte that starts no complete sequence becomes U+FFFD
// and the scan moves on by one byte, so the valid text after it survives. This matters because the
// kept tail may begin in the middle of a character.
std::string utf8_lossy(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // The sequence length comes from the lead byte: 0xC3 gives 2 and 0xE2 gives 3, while a stray
    // continuation byte such as 0x82 gives 0 and is replaced.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    }
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Reads stderr to its end before waiting for the exit status, so a child that writes a lot does
// not block on a full pipe.
async::Task<Result<ShellCommandOutput>> run_child(std::string command) {
  os::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", command};
  options.set = {{"TOVAN_TERMINAL", "1"}, {"AGENT", "tovan"}};
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Null;
  options.stderr_mode = os::Stdio::Pipe;
  auto executor = co_await boost::asio::this_coro::executor;
  auto child = os::AsyncChildProcess::spawn(executor, options);
  if (!child) {
    co_return std::unexpected(Error(child.error().display()));
  }
  std::string tail;
  std::array<char, 4096> chunk{};
  while (true) {
    auto n = co_await child->stderr_pipe().read_some(chunk);
    if (!n) {
      co_return std::unexpected(Error(n.error().display()));
    }
    if (*n == 0) {
      break;
    }
    // With 8000 bytes kept and 500 new ones, 308 are erased, leaving 7692 + 500 = 8192. A chunk
    // holds at most 4096 bytes, so it fits the bound by itself.
    if (tail.size() + *n > kTailBytes) {
      tail.erase(0, std::min(tail.size(), tail.size() + *n - kTailBytes));
    }
    tail.append(chunk.data(), *n);
  }
  auto status = co_await child->wait();
  if (!status) {
    co_return std::unexpected(Error(status.error().display()));
  }
  co_return ShellCommandOutput{*status, std::move(tail)};
}

}  // namespace

std::string exit_status_text(const os::ExitStatus& status) {
  if (status.code) {
    // Negative codes are shown as their 32-bit pattern: -1 becomes 0xffffffff.
    if (*status.code < 0) {
      return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(*status.code));
    }
    return fmt::format("exit code: {}", *status.code);
  }
  return status.describe();
}

async::Task<Result<ShellCommandOutput>> run_shell_command(std::string command, std::chrono::seconds limit) {
  log::debug(kRetryLogTarget, fmt::format("Executing shell command with timeout {}s: {}", limit.count(), command));
  auto run = run_child(command);
  auto outcome = co_await async::with_timeout(std::move(run), limit);
  // Two layers: an empty outcome means the time limit passed, while a present one may still hold
  // an error from run_child, which is handed on unlogged.
  if (!outcome) {
    // run_on_failure_command recognises a timeout by the words "timed out" in this text, so the
    // two must change together.
    std::string text = fmt::format("Shell command timed out after {}s: {}", limit.count(), command);
    log::warn(kRetryLogTarget, text);
    co_return std::unexpected(Error(text));
  }
  if (*outcome) {
    log::debug(kRetryLogTarget, fmt::format("Shell command completed with status: {}, stderr: {}",
                                    exit_status_text((*outcome)->status), utf8_lossy((*outcome)->stderr_tail)));
  }
  co_return std::move(*outcome);
}

// Checks run in order and stop at the first nonzero exit, so later ones are not run. The limit
// applies to each check separately, and an empty list passes.
async::Task<Result<bool>> run_success_checks(std::vector<SuccessCheck> checks, std::chrono::seconds limit) {
  for (const auto& check : checks) {
    TOVAN_CO_TRY(auto output, co_await run_shell_command(check.command, limit));
    if (!output.status.success()) {
      log::warn(kRetryLogTarget, fmt::format("Success check failed: command '{}' exited with status {}, stderr: {}",
                                     check.command, exit_status_text(output.status), utf8_lossy(output.stderr_tail)));
      co_return false;
    }
    log::info(kRetryLogTarget, fmt::format("Success check passed: command '{}' completed successfully", check.command));
  }
  co_return true;
}

async::Task<Result<void>> run_on_failure_command(std::string command, std::chrono::seconds limit) {
  log::info(kRetryLogTarget, fmt::format("Executing on_failure command with timeout {}s: {}", limit.count(), command));
  auto output = co_await run_shell_command(command, limit);
  if (!output) {
    // A timeout is reworded to name the on_failure command; other errors are passed on unchanged.
    if (output.error().message().find("timed out") != std::string::npos) {
      std::string text = fmt::format("On_failure command timed out after {}s: {}", limit.count(), command);
      log::warn(kRetryLogTarget, text);
      co_return std::unexpected(Error(text));
    }
    log::warn(kRetryLogTarget, fmt::format("On_failure command execution error: {}", output.error().message()));
    co_return std::unexpected(std::move(output.error()));
  }
  if (!output->status.success()) {
    std::string text = fmt::format("On_failure command failed: command '{}' exited with status {}, stderr: {}",
                                   command, exit_status_text(output->status), utf8_lossy(output->stderr_tail));
    log::warn(kRetryLogTarget, text);
    co_return std::unexpected(Error(text));
  }
  log::info(kRetryLogTarget, fmt::format("On_failure command completed successfully: {}", command));
  co_return Result<void>{};
}

async::Task<Result<RetryOutcome>> RetryTracker::handle(const RecipeRetryConfig& config) {
  // Clears the message of an earlier call, so that it is set only when this call ends in
  // AttemptsExhausted.
  exhausted_message.reset();
  auto limit = std::chrono::seconds(config::recipe_retry_timeout(config::Config::global(), config.timeout_seconds));
  TOVAN_CO_TRY(auto passed, co_await run_success_checks(config.checks, limit));
  if (passed) {
    log::info(kRetryLogTarget, "All success checks passed, no retry needed");
    co_return RetryOutcome::ChecksPassed;
  }
  // Tested after the checks, so the last permitted retry can still pass. With max_retries of 2,
  // two failing calls return Retried and the third returns AttemptsExhausted; with 0 the first
  // failure is final.
  if (attempts_ >= config.max_retries) {
    log::warn(kRetryLogTarget, fmt::format("Maximum retry attempts ({}) exceeded", config.max_retries));
    // A failure, not an answer: a run without a terminal ends on it as failed.
    exhausted_message = conversation::failure_message(
        conversation::ErrorContentKind::Other,
        fmt::format("Maximum retry attempts ({}) exceeded. Unable to complete the task successfully.", config.max_retries));
    co_return RetryOutcome::AttemptsExhausted;
  }
  if (config.on_failure) {
    log::info(kRetryLogTarget, fmt::format("Executing on_failure command: {}", *config.on_failure));
    auto on_failure_limit =
        std::chrono::seconds(config::recipe_on_failure_timeout(config::Config::global(), config.on_failure_timeout_seconds));
    // An error here leaves handle before the counter goes up, so a failed on_failure command does
    // not use up an attempt.
    TOVAN_CO_TRY_VOID(co_await run_on_failure_command(*config.on_failure, on_failure_limit));
  }
  log::info(kRetryLogTarget, "Reset message history to initial state for retry");
  ++attempts_;
  log::info(kRetryLogTarget, fmt::format("Incrementing retry attempts to {}", attempts_));
  co_return RetryOutcome::Retried;
}

}  // namespace tovan::agent
