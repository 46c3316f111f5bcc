#include "tovan/cli_agents/agent_run.hpp"

#include <boost/asio/this_coro.hpp>

#include "tovan/async/join_handle.hpp"
#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/os/async_child_process.hpp"

namespace tovan::cli_agents {
namespace {

using provider::ProviderError;

async::Task<std::optional<std::string>> write_prompt(os::AsyncPipeWriter in, std::string prompt) {
  auto written = co_await in.write_all(prompt);
  in.close();
  if (!written) co_return written.error().reason();
  co_return std::nullopt;
}

async::Task<std::string> drain(os::AsyncPipeReader err) {
  if (!err.is_open()) co_return std::string();
  auto all = co_await err.read_to_end();
  co_return all ? std::move(*all) : std::string();
}

async::Task<void> reap(std::unique_ptr<os::AsyncChildProcess> child) { (void)co_await child->wait(); }

// A run left early hands a child that may keep running to a task that reaps it.
struct ReleaseWithoutKill {
  async::Executor executor;
  std::unique_ptr<os::AsyncChildProcess>& child;
  bool armed;
  ~ReleaseWithoutKill() {
    if (armed && child) async::spawn(executor, reap(std::move(child)), "agent reaper");
  }
};

// Stops the helper tasks when the run is left early.
template <class A, class B>
struct AbortOnExit {
  A& a;
  B& b;
  ~AbortOnExit() {
    a.abort();
    b.abort();
  }
};

}  // namespace

async::Task<std::expected<AgentRunOutput, ProviderError>> run_agent(
    std::vector<std::string> argv, std::optional<std::string> child_path, std::string prompt,
    std::string (*spawn_failed)(const std::string&, const std::string&), AgentRunMode mode) {
  os::SpawnOptions options;
  options.argv = std::move(argv);
  if (child_path) options.set["PATH"] = std::move(*child_path);
  options.stdin_mode = options.stdout_mode = options.stderr_mode = os::Stdio::Pipe;
  auto executor = co_await boost::asio::this_coro::executor;
  auto spawned = os::AsyncChildProcess::spawn(executor, options);
  if (!spawned) co_return std::unexpected(ProviderError::request_failed(spawn_failed(options.argv[0], spawned.error().reason())));
  // Declared first so it goes last: its release kills the group when the run is left
  // early, unless the child is handed on to be reaped.
  auto child = std::make_unique<os::AsyncChildProcess>(std::move(*spawned));
  ReleaseWithoutKill release{executor, child, mode.keep_running};
  if (!child->stdin_pipe().is_open()) co_return std::unexpected(ProviderError::request_failed("Failed to capture stdin"));
  if (!child->stdout_pipe().is_open()) co_return std::unexpected(ProviderError::request_failed("Failed to capture stdout"));
  // Standard error is drained from the start, so a chatty agent never blocks on it.
  auto err = async::spawn_joinable(executor, drain(std::move(child->stderr_pipe())), "agent stderr");
  std::optional<std::string> write_error;
  async::JoinHandle<std::optional<std::string>> writer;
  if (mode.prompt_first) {
    auto in = std::move(child->stdin_pipe());
    write_error = co_await write_prompt(std::move(in), std::move(prompt));
    if (write_error) {
      err.abort();
      co_return std::unexpected(ProviderError::request_failed("Failed to write to stdin: " + *write_error));
    }
  } else {
    writer = async::spawn_joinable(executor, write_prompt(std::move(child->stdin_pipe()), std::move(prompt)),
                                   "agent prompt");
  }
  AbortOnExit guard{writer, err};
  auto out = std::move(child->stdout_pipe());
  auto all = co_await out.read_to_end();
  if (!all) co_return std::unexpected(ProviderError::request_failed("Failed to read output: " + all.error().reason()));
  auto lines = output_lines(*all);
  if (!lines) co_return std::unexpected(ProviderError::request_failed("Failed to read output: " + lines.error()));
  auto status = co_await child->wait();
  if (!status) co_return std::unexpected(ProviderError::request_failed("Failed to wait for command: " + status.error().reason()));
  release.armed = false;
  AgentRunOutput result{*status, std::move(*lines), {}, {}};
  if (!mode.prompt_first) {
    auto written = co_await writer.join();
    if (!written) {
      result.write_error = written.error().message;
    } else {
      result.write_error = std::move(*written);
    }
  }
  auto err_text = co_await err.join();
  if (err_text) result.stderr_text = std::move(*err_text);
  co_return result;
}

}  // namespace tovan::cli_agents
