#pragma once
// MCP over a child's standard input and output: the stdio framing on the child's pipes,
// with its standard error read line by line into the log. The child runs in its own
// process group, which is killed when the transport is dropped unclosed.

#include <chrono>
#include <memory>
#include <optional>

#include <tovan/async/spawn.hpp>
#include <tovan/os/async_child_process.hpp>
#include <tovan/mcp/stream_transport.hpp>

namespace tovan::mcp {

class ChildProcessTransport final : public Transport {
public:
  // Spawns the child with its three standard streams piped.
  [[nodiscard]] static std::expected<std::unique_ptr<ChildProcessTransport>, os::Error> spawn(
      const async::Executor& executor, os::SpawnOptions options, std::string name = "child process");
  // The same, with the child's standard error handed to the caller instead of the log.
  [[nodiscard]] static std::expected<std::pair<std::unique_ptr<ChildProcessTransport>, os::AsyncPipeReader>, os::Error>
  spawn_keeping_stderr(const async::Executor& executor, os::SpawnOptions options, std::string name = "child process");
  ~ChildProcessTransport() override;

  async::Task<std::expected<void, TransportError>> send(Message message) override { return stream_->send(std::move(message)); }
  async::Task<std::optional<Message>> receive() override { return stream_->receive(); }
  // Closes the child's input and ends the child (`end_child` with `graceful_exit`).
  async::Task<std::expected<void, TransportError>> close() override;
  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] std::optional<TransportError> failure() const override { return stream_->failure(); }

  // Takes the child's handle out; nothing when a close took it already.
  [[nodiscard]] std::optional<os::AsyncChildProcess> take_child();
  // Closes the child's standard input; later sends fail with "Transport is closed".
  async::Task<void> close_input() { return stream_->close_writer(); }
  [[nodiscard]] std::optional<pid_t> pid() const;

  static constexpr std::chrono::seconds graceful_exit{3};

private:
  ChildProcessTransport() = default;
  std::unique_ptr<StreamTransport> stream_;
  std::optional<os::AsyncChildProcess> child_;
  std::string name_;
};

// Waits for the child to end or `limit` to pass; true when it ended in time.
async::Task<std::expected<std::optional<os::ExitStatus>, os::Error>> wait_for_exit(os::AsyncChildProcess& child,
                                                                                    std::chrono::nanoseconds limit);

// How a child this program started for a peer is ended, once its input is closed: it has
// `grace` to end by itself, then its group gets SIGTERM and a little longer (at most a
// second), and only then SIGKILL. A child that ends by itself or on SIGTERM runs its own
// exit clean-up (its temporary folders go with it). Reaps the child.
async::Task<std::expected<os::ExitStatus, os::Error>> end_child(os::AsyncChildProcess& child,
                                                                std::chrono::nanoseconds grace);

}  // namespace tovan::mcp
