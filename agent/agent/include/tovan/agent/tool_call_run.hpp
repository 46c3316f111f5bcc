#pragma once
// One approved tool call, the same on the reply loop and the state machine: the paths it
// touches, the policy hooks that may refuse it, the before-hooks, the hand-over to its
// extension (or the agent's own answer to its final-output tool), which registers the
// call's question channel, and its output as one stream that ends with the completed
// result; the channel is released with the stream.
// The calls of one turn run side by side in a ToolCallBatch.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/tool_dispatch.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/log/context.hpp>
#include <tovan/mcp/json_rpc.hpp>
#include <tovan/tool_pipeline/tool_execution.hpp>

namespace tovan::agent {

class Agent;

// One output of one call: a notification, a question of its extension, or its result
// (always the last of the call).
struct ToolCallOutput {
  std::string request_id;
  std::variant<mcp::Notification, conversation::Message, tool_pipeline::ToolOutcome> item;
};

class ToolCallBatch {
public:
  // `hooks` are the ones the engine runs its calls under; `cancel` ends every call.
  ToolCallBatch(std::shared_ptr<Agent> agent, std::shared_ptr<AgentHooks> hooks, std::string session_id,
                std::string working_dir, const async::CancellationToken& cancel, async::Executor executor);
  ToolCallBatch(const ToolCallBatch&) = delete;
  ToolCallBatch& operator=(const ToolCallBatch&) = delete;
  // Also when the engine's frame unwinds while it waits: the calls stop and a question
  // an extension is still waiting on ends.
  ~ToolCallBatch() { stop(); }

  // The call as its hooks see it.
  [[nodiscard]] ToolCallSubject subject(const conversation::ToolRequest& request) const;

  // Starts one parsed request under `span`, which the call's completion closes. A call
  // the policy hooks refuse never starts: their refusal is its only output and no
  // completion step runs for it.
  async::Task<void> start(const conversation::ToolRequest& request, log::Span span);

  // The next output of any call, in the order they become ready; what is ready already
  // comes before a cancellation. None once every call has ended or `cancel` fired.
  async::Task<std::optional<ToolCallOutput>> next(async::CancellationToken cancel);

  // Stops the calls still running, once.
  void stop();

private:
  struct Ended {};
  struct Item {
    std::string request_id;
    std::variant<tool_pipeline::ToolStreamItem, Ended> item;
  };
  void add(std::string request_id, tool_pipeline::ToolOutputStream stream);
  static async::Task<void> forward(async::Sender<Item> tx, std::string request_id,
                                   tool_pipeline::ToolOutputStream stream);

  std::shared_ptr<Agent> agent_;
  std::shared_ptr<AgentHooks> hooks_;
  std::string session_id_;
  std::string working_dir_;
  async::CancellationSource cancel_;
  async::Executor executor_;
  async::Sender<Item> tx_;
  async::Receiver<Item> rx_;
  std::vector<async::TaskHandle> tasks_;
  std::size_t open_ = 0;
  bool stopped_ = false;
};

}  // namespace tovan::agent
