#pragma once
// The client thread of one agent: a runtime with one worker that owns the agent process,
// the ACP connection and the connection task. The provider side holds this handle and
// reaches the agent only through the command channel.

#include <chrono>
#include <future>
#include <memory>

#include <tovan/async/oneshot.hpp>
#include <tovan/base/error.hpp>

#include "client_state.hpp"

namespace tovan::async {
class Runtime;
}

namespace tovan::acp_agent {

struct ClientControl;

class ClientLoop {
public:
  ClientLoop();
  ClientLoop(ClientLoop&&) noexcept;
  ClientLoop& operator=(ClientLoop&&) noexcept;
  // Same as release() with the default grace.
  ~ClientLoop();

  // Ends the agent: closes the command channel so that the connection task closes its
  // sessions and ends, and the agent is ended gently (its input closed, SIGTERM later); a
  // task still busy after `grace` (a stalled prompt) is abandoned the same way, and the
  // agent's process group is killed only when that takes longer than `kEndLimit`. Returns
  // once the thread and the child are gone.
  void release(std::chrono::milliseconds grace = kReleaseGrace);

  [[nodiscard]] const CommandSender& commands() const { return command_tx_; }

  static constexpr std::chrono::milliseconds kReleaseGrace{2000};
  // How long an abandoned agent has to end gently before its group is killed: the
  // transport's grace after its input closes, and the second after SIGTERM.
  static constexpr std::chrono::milliseconds kEndLimit{5000};

private:
  friend Result<std::pair<ClientLoop, async::OneshotReceiver<AgentResult<Json>>>> start_client(
      AcpProviderConfig config, std::shared_ptr<SharedCells> cells);

  std::unique_ptr<async::Runtime> runtime_;
  std::shared_ptr<ClientControl> control_;
  CommandSender command_tx_;
};

// Starts the thread and the agent; the receiver gets the agent's initialize response or
// the failure of the start.
Result<std::pair<ClientLoop, async::OneshotReceiver<AgentResult<Json>>>> start_client(
    AcpProviderConfig config, std::shared_ptr<SharedCells> cells);

}  // namespace tovan::acp_agent
