/*
 * Runs one hook command through `sh`, feeds it the payload on stdin and hands back its output and
 * exit code. execute_hook opens a log span around run_hook_command, which settles the time limit,
 * expands the command text and leaves the process work to run_child. A command that ran and exited
 * non-zero is still a value here; the error side is for spawn, read, wait and timeout failures.
 * Judging the output is left to the caller.
 */
#include "tovan/hooks/hook_runner.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <tovan/async/first_of.hpp>
#include <tovan/base/text.hpp>
#include <tovan/hooks/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/async_child_process.hpp>

namespace tovan::hooks {

namespace {

struct Feed {
  bool delivered = true;
  std::optional<Error> error;
};

// The payload is taken by reference, so the caller must keep it alive until this task ends.
async::Task<Result<HookCommandOutput>> run_child(std::string expanded, std::string root_text,
                                                 const std::string& payload) {
  using namespace boost::asio::experimental::awaitable_operators;
  os::SpawnOptions options;
  options.argv = {"sh", "-c", expanded};
  // The shell resolves a plain `$PLUGIN_ROOT` from this variable, since expand_command replaces
  // just the braced form.
  options.set["PLUGIN_ROOT"] = root_text;
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  auto executor = co_await boost::asio::this_coro::executor;
  auto child = os::AsyncChildProcess::spawn(executor, options);
  if (!child) {
    co_return std::unexpected(os::to_error(child.error()).context(fmt::format("spawning hook `{}`", expanded)));
  }
  os::AsyncPipeWriter& in = child->stdin_pipe();
  // Written while the outputs are read, so a chatty command cannot stall on a full pipe.
  auto feed = [](os::AsyncPipeWriter& pipe, const std::string& bytes) -> async::Task<Feed> {
    Feed f;
    if (!bytes.empty()) {
      auto written = co_await pipe.write_all(bytes);
      if (!written) {
        f.delivered = false;
        f.error = os::to_error(written.error());
      }
    }
    // Closing is what gives the child end of input. Without it a command such as `cat` would wait
    // forever and the reads below would not end, so it also happens after a failed write or an
    // empty payload.
    pipe.close();
    co_return f;
  };
  // A failed write comes back inside Feed instead of as an exception, so it does not cancel the
  // two reads.
  auto [fed, out, err] =
      co_await (feed(in, payload) && child->stdout_pipe().read_to_end() && child->stderr_pipe().read_to_end());
  // Not fatal: a command may ignore its input, so the flag travels on in the output for the caller
  // to weigh.
  if (!fed.delivered) {
    TOVAN_LOG_WARN(kLogTarget, "Could not deliver the hook payload", {"command", expanded},
                   {"error", fed.error->display_chain()});
  }
  if (!out || !err) {
    Error cause = os::to_error(!out ? out.error() : err.error());
    co_return std::unexpected(std::move(cause).context(fmt::format("waiting on hook `{}`", expanded)));
  }
  auto status = co_await child->wait();
  if (!status) {
    co_return std::unexpected(os::to_error(status.error()).context(fmt::format("waiting on hook `{}`", expanded)));
  }
  // `exit 3` gives 3 and a SIGKILL gives -9; with neither a code nor a signal the result is -1.
  HookCommandOutput output;
  output.stdout_bytes = std::move(*out);
  output.stderr_bytes = std::move(*err);
  // A death by signal reads as a negative code, like the top-bit codes of a crash.
  output.exit_code = status->code ? *status->code : -status->signal.value_or(1);
  output.payload_delivered = fed.delivered;
  co_return output;
}

}  // namespace

std::string expand_command(std::string_view command, const std::filesystem::path& plugin_root) {
  static constexpr std::string_view kVar = "${PLUGIN_ROOT}";
  const std::string root = base::to_valid_utf8(plugin_root.native());
  std::string out;
  std::size_t at = 0;
  while (true) {
    auto found = command.find(kVar, at);
    if (found == std::string_view::npos) break;
    out.append(command.substr(at, found - at));
    out.append(root);
    // The search resumes behind the variable in the source text, so inserted root text is not
    // expanded again: with root `/r`, `a ${PLUGIN_ROOT} b` becomes `a /r b`.
    at = found + kVar.size();
  }
  out.append(command.substr(at));
  return out;
}

std::string short_duration(std::chrono::seconds d) {
  if (d.count() == 0) return "0ns";
  return fmt::format("{}s", d.count());
}

async::Task<Result<HookCommandOutput>> run_hook_command(const std::filesystem::path& plugin_root,
                                                        const std::string& command, std::chrono::seconds timeout,
                                                        const std::string& payload) {
  const auto now = std::chrono::steady_clock::now();
  // Seconds the clock can still represent. A timeout at or beyond this, such as `seconds::max()`,
  // has no representable deadline and runs without a limit.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::time_point::max() - now);
  const bool limited = timeout < room;
  auto timed_out = [&] {
    return std::unexpected(Error(fmt::format("hook `{}` timed out after {}", command, short_duration(timeout))));
  };
  // A zero timeout fails at once, before a process is started.
  if (limited && timeout.count() == 0) {
    co_return timed_out();
  }
  std::string expanded = expand_command(command, plugin_root);
  std::string root_text = base::to_valid_utf8(plugin_root.native());
  if (!limited) {
    co_return co_await run_child(std::move(expanded), std::move(root_text), payload);
  }
  auto run = run_child(std::move(expanded), std::move(root_text), payload);
  auto result = co_await async::with_timeout(std::move(run), timeout);
  // An empty outer result means the limit passed; otherwise it holds run_child's own result, which
  // may itself be an error.
  if (!result) {
    co_return timed_out();
  }
  co_return std::move(*result);
}

async::Task<Result<HookCommandOutput>> execute_hook(HookEvent event, const std::string& session_id,
                                                    const HookRule& rule, const CommandAction& action,
                                                    const std::string& payload) {
  auto span = log::span(log::Context{}, log::Level::info, kLogTarget, "execute_hook",
                        {{"gen_ai.operation.name", "execute_hook"},
                         {"tovan.hook.event", std::string(hook_event_name(event))},
                         {"tovan.hook.plugin", rule.plugin},
                         {"error.type", log::empty},
                         {"session.id", session_id}});
  auto result = co_await run_hook_command(rule.plugin_root, action.command, action.timeout, payload);
  // The error type stays empty on the span for a clean exit; the result is returned unchanged in
  // every case.
  if (!result) {
    span.record("error.type", "hook_execution_error");
  } else if (result->exit_code != 0) {
    span.record("error.type", "hook_exit");
  }
  co_return result;
}

}  // namespace tovan::hooks
