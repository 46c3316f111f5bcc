#pragma once
// The transport of a stdio extension: the child-process transport with a closed state
// and a quick close while the program quits (the child gets 250 ms, then it is killed).
// Outside a quit, closing ends the child's input and gives it 3 s.

#include <atomic>
#include <chrono>
#include <memory>

#include <tovan/mcp/child_process_transport.hpp>

namespace tovan::subprocess {

// Set once when the program starts to quit; never cleared.
std::atomic<bool>& quitting();

class McpChildProcess final : public mcp::Transport {
public:
  explicit McpChildProcess(std::unique_ptr<mcp::ChildProcessTransport> inner) : inner_(std::move(inner)) {}

  async::Task<std::expected<void, mcp::TransportError>> send(mcp::Message message) override;
  async::Task<std::optional<mcp::Message>> receive() override;
  async::Task<std::expected<void, mcp::TransportError>> close() override;
  [[nodiscard]] std::string_view name() const override { return "tovan::subprocess::McpChildProcess"; }
  [[nodiscard]] std::optional<mcp::TransportError> failure() const override {
    return inner_ ? inner_->failure() : std::nullopt;
  }

  static constexpr std::chrono::milliseconds quick_exit{250};
  static constexpr std::chrono::seconds graceful_exit{3};

private:
  std::unique_ptr<mcp::ChildProcessTransport> inner_;
};

}  // namespace tovan::subprocess
