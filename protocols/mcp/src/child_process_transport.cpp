/*
 * Runs a child process as an MCP peer: its stdin and stdout become the byte streams of a
 * StreamTransport, and its stderr goes line by line to the debug log or, unread, to the caller.
 * The child handle sits in an optional that close() empties through take_child(), so the group
 * kill in the destructor is left for a transport still holding its child. Ending a child goes from
 * gentle to hard: end of input, a grace period, SIGTERM, a shorter wait, then SIGKILL, with the
 * signals sent to its process group.
 */
#include "tovan/mcp/child_process_transport.hpp"

#include <csignal>
#include <sys/wait.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <tovan/async/first_of.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/log/log.hpp>

#include "tovan/base/try.hpp"
#include "tovan/mcp/log_target.hpp"

namespace tovan::mcp {

namespace {

// A child that stopped reading (it exited, say) gives a broken pipe: the connection is
// gone, which callers report like any other closed transport.
TransportError io_error(const os::Error& e) {
  const auto kind = e.code == std::errc::broken_pipe ? TransportError::Kind::not_connected : TransportError::Kind::io;
  return TransportError{kind, e.display(), {}};
}

// A cancelled operation may come as the generic code or as asio's own number; the second is
// compared by value alone, whatever category the error has.
bool is_cancellation(const os::Error& e) {
  return e.code == std::errc::operation_canceled ||
         e.code.value() == boost::asio::error::operation_aborted;
}

class ChildReader final : public ByteReader {
public:
  explicit ChildReader(os::AsyncPipeReader pipe) : pipe_(std::move(pipe)) {}
  async::Task<std::expected<std::size_t, TransportError>> read_some(std::span<char> buffer) override {
    auto got = co_await pipe_.read_some(buffer);
    if (!got) {
      // An abandoned read consumed nothing; let the abandonment through as such.
      if (is_cancellation(got.error())) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
      }
      co_return std::unexpected(io_error(got.error()));
    }
    co_return *got;
  }

private:
  os::AsyncPipeReader pipe_;
};

class ChildWriter final : public ByteWriter {
public:
  explicit ChildWriter(os::AsyncPipeWriter pipe) : pipe_(std::move(pipe)) {}
  async::Task<std::expected<void, TransportError>> write_all(std::string_view bytes) override {
    auto done = co_await pipe_.write_all(bytes);
    if (!done) {
      co_return std::unexpected(io_error(done.error()));
    }
    co_return std::expected<void, TransportError>();
  }

private:
  os::AsyncPipeWriter pipe_;
};

// Pipe and name are taken by value because the task outlives the call that starts it. A read error
// and the end of the stream both end the loop without a report. Reading on matters even when
// nobody looks at the log: a child blocks once its stderr pipe is full.
async::Task<void> drain_stderr(os::AsyncPipeReader pipe, std::string name) {
  while (true) {
    auto line = co_await pipe.read_line();
    if (!line || !*line) {
      break;
    }
    log::debug(kChildProcessLogTarget, "child stderr", {{"transport", name}, {"line", **line}});
  }
}

}  // namespace

std::expected<std::pair<std::unique_ptr<ChildProcessTransport>, os::AsyncPipeReader>, os::Error>
ChildProcessTransport::spawn_keeping_stderr(const async::Executor& executor, os::SpawnOptions options,
                                            std::string name) {
  // Overrides the caller's modes, since the code below takes a pipe out of the child for each of
  // the three streams.
  options.stdin_mode = os::Stdio::Pipe;
  options.stdout_mode = os::Stdio::Pipe;
  options.stderr_mode = os::Stdio::Pipe;
  TOVAN_TRY(auto child, os::AsyncChildProcess::spawn(executor, options));
  std::unique_ptr<ChildProcessTransport> t(new ChildProcessTransport());
  t->name_ = name;
  // The pipes are moved out before the child itself moves into child_, which from then on serves
  // for signals, the pid and waiting.
  t->stream_ = std::make_unique<StreamTransport>(std::make_unique<ChildReader>(std::move(child.stdout_pipe())),
                                                 std::make_unique<ChildWriter>(std::move(child.stdin_pipe())), name);
  os::AsyncPipeReader err = std::move(child.stderr_pipe());
  t->child_.emplace(std::move(child));
  return std::pair{std::move(t), std::move(err)};
}

std::expected<std::unique_ptr<ChildProcessTransport>, os::Error> ChildProcessTransport::spawn(
    const async::Executor& executor, os::SpawnOptions options, std::string name) {
  TOVAN_TRY(auto spawned, spawn_keeping_stderr(executor, std::move(options), name));
  async::spawn(executor, drain_stderr(std::move(spawned.second), std::move(name)), "mcp child stderr");
  return std::move(spawned.first);
}

ChildProcessTransport::~ChildProcessTransport() {
  // Dropped unclosed: the child's whole group goes with the transport.
  if (!child_) return;
  // A destructor cannot await, so it sends the signal and does not wait for the exit.
  if (auto killed = child_->kill_group(SIGKILL); !killed) {
    log::warn(kChildProcessLogTarget, "Error killing child process: " + killed.error().display());
  }
}

// Swapping leaves child_ empty, where moving out of the optional would leave it engaged with a
// moved-from child. Afterwards pid() gives nothing, close() succeeds at once and the destructor
// sends no signal, so ending the process is up to whoever took it.
std::optional<os::AsyncChildProcess> ChildProcessTransport::take_child() {
  std::optional<os::AsyncChildProcess> out;
  out.swap(child_);
  return out;
}

std::optional<pid_t> ChildProcessTransport::pid() const {
  if (!child_) {
    return std::nullopt;
  }
  return child_->pid();
}

async::Task<std::expected<std::optional<os::ExitStatus>, os::Error>> wait_for_exit(os::AsyncChildProcess& child,
                                                                                    std::chrono::nanoseconds limit) {
  // Watch for the exit without reaping: while the child is a zombie its pid, and so its
  // group id, stays reserved, and whatever it left running in its group is ended with it.
  const pid_t pid = child.pid();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto delay = std::chrono::milliseconds(1);
  for (;;) {
    // Zeroed on each turn: with WNOHANG, waitid also returns 0 when no exit has happened yet, and
    // si_pid alone tells the two cases apart.
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) {
      break;
    }
    if (r != 0 && errno != EINTR) {
      break;  // already reaped elsewhere: wait() below reports it
    }
    // Tested after the look at the child, so even a limit of zero notices an exit that already
    // happened. An empty optional means the child still runs.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return std::optional<os::ExitStatus>();
    }
    co_await async::sleep_for(delay);
    // The pauses grow as 1, 2, 4, 8, 16, 32 and then 50 ms, so a quick exit is seen early and a
    // slow one costs few wakeups. They are not cut to the deadline, so the answer may come some 50
    // ms after it.
    delay = std::min(delay * 2, std::chrono::milliseconds(50));
  }
  (void)child.kill_group(SIGKILL);
  TOVAN_CO_TRY(auto status, co_await child.wait());
  co_return std::optional<os::ExitStatus>(status);
}

async::Task<std::expected<os::ExitStatus, os::Error>> end_child(os::AsyncChildProcess& child,
                                                                std::chrono::nanoseconds grace) {
  TOVAN_CO_TRY(auto ended, co_await wait_for_exit(child, grace));
  if (ended) co_return *ended;
  (void)child.kill_group(SIGTERM);
  // A grace of 5 s gives 5 s to leave unasked and 1 s after SIGTERM; a grace of 200 ms gives 200
  // ms for both.
  const std::chrono::nanoseconds after_term = std::min<std::chrono::nanoseconds>(grace, std::chrono::seconds(1));
  TOVAN_CO_TRY(auto termed, co_await wait_for_exit(child, after_term));
  if (termed) co_return *termed;
  // Here a failed signal ends the call, unlike for SIGTERM, because the wait below has no limit
  // and could last forever on a child that was not killed.
  TOVAN_CO_TRY_VOID(child.kill_group(SIGKILL));
  co_return co_await child.wait();
}

async::Task<std::expected<void, TransportError>> ChildProcessTransport::close() {
  // Taken out before the first await, so a second close() finds no child and succeeds.
  auto child = take_child();
  if (!child) {
    co_return std::expected<void, TransportError>();
  }
  co_await close_input();
  auto ended = co_await end_child(*child, graceful_exit);
  if (!ended) {
    co_return std::unexpected(io_error(ended.error()));
  }
  co_return std::expected<void, TransportError>();
}

}  // namespace tovan::mcp
