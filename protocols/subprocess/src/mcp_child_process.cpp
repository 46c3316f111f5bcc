/*
 * Forwards messages to the wrapped transport and ends its child process, quickly or gracefully as
 * the process-wide quit flag says. The quick close gives up the wrapped transport, so later sends
 * and receives are answered here. The graceful close takes only the child out of it, so later
 * calls still reach the wrapped transport. Closing again succeeds on both paths.
 */
#include "tovan/subprocess/mcp_child_process.hpp"

#include <csignal>

#include <tovan/log/log.hpp>
#include <tovan/subprocess/log_target.hpp>

namespace tovan::subprocess {

namespace {

mcp::TransportError io_error(const os::Error& e) {
  return mcp::TransportError{mcp::TransportError::Kind::io, e.display(), {}};
}
}  // namespace

std::atomic<bool>& quitting() {
  // A function-local static is built on first use, so a caller that runs during static
  // initialisation still gets a constructed flag.
  static std::atomic<bool> flag{false};
  return flag;
}

async::Task<std::expected<void, mcp::TransportError>> McpChildProcess::send(mcp::Message message) {
  if (!inner_) {
    co_return std::unexpected(
        mcp::TransportError{mcp::TransportError::Kind::not_connected, "MCP transport is closed", {}});
  }
  co_return co_await inner_->send(std::move(message));
}

async::Task<std::optional<mcp::Message>> McpChildProcess::receive() {
  if (!inner_) {
    co_return std::nullopt;
  }
  co_return co_await inner_->receive();
}

async::Task<std::expected<void, mcp::TransportError>> McpChildProcess::close() {
  // The flag is read once, so a quit that starts during the graceful wait does not shorten that
  // wait.
  if (quitting().load()) {
    auto inner = std::move(inner_);
    if (!inner) {
      co_return std::expected<void, mcp::TransportError>();
    }
    // The child is taken out first because it has to outlive the transport to be waited for.
    auto child = inner->take_child();
    inner.reset();  // closes the child's input and our end of its output
    if (!child) {
      co_return std::expected<void, mcp::TransportError>();
    }
    auto ended = co_await mcp::wait_for_exit(*child, quick_exit);
    if (!ended) {
      co_return std::unexpected(io_error(ended.error()));
    }
    if (!*ended) {
      // The signal goes to the group, so processes the child started within it end too.
      if (auto killed = child->kill_group(SIGKILL); !killed) {
        co_return std::unexpected(io_error(killed.error()));
      }
      (void)co_await child->wait();
    }
    co_return std::expected<void, mcp::TransportError>();
  }

  if (!inner_) {
    co_return std::expected<void, mcp::TransportError>();
  }
  auto child = inner_->take_child();
  if (!child) {
    co_return std::expected<void, mcp::TransportError>();
  }
  // End of input is the child's cue to leave; one that ignores it is killed after the wait.
  co_await inner_->close_input();
  auto ended = co_await mcp::wait_for_exit(*child, graceful_exit);
  if (!ended) {
    log::warn(kLogTarget, "Error waiting for child: " + ended.error().display());
    co_return std::unexpected(io_error(ended.error()));
  }
  if (*ended) {
    log::info(kLogTarget, "Child exited gracefully " + (*ended)->describe());
    co_return std::expected<void, mcp::TransportError>();
  }
  if (auto killed = child->kill_group(SIGKILL); !killed) {
    log::warn(kLogTarget, "Error killing child: " + killed.error().display());
    co_return std::unexpected(io_error(killed.error()));
  }
  (void)co_await child->wait();
  co_return std::expected<void, mcp::TransportError>();
}

}  // namespace tovan::subprocess
