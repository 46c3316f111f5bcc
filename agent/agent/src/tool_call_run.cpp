#include "tovan/agent/tool_call_run.hpp"

#include <filesystem>

#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/log_target.hpp>
#include <tovan/agent/tool_call_completion.hpp>
#include <tovan/agent/tool_call_result.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/oneshot.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/action_required/action_required_manager.hpp>
#include <tovan/tool_pipeline/final_output_tool.hpp>

namespace tovan::agent {
namespace {

using tool_pipeline::ToolOutcome;

ToolCallCompletion completion_of(const ToolCallSubject& call, std::shared_ptr<AgentHooks> hooks, log::Span span) {
  return ToolCallCompletion{std::move(span),  capture_message_content_enabled(), call.request_id, call.tool_name,
                            call.arguments,   tool_kind(call.tool_name),          call.session_id, call.working_dir,
                            std::move(hooks)};
}

async::Task<ToolOutcome> converted(async::Task<extension_manager::ToolCallOutcome> result) {
  extension_manager::ToolCallOutcome outcome = co_await std::move(result);
  co_return outcome ? to_tool_result(*outcome) : ToolOutcome(std::unexpected(to_error_data(outcome.error())));
}

// The extension manager's notifications of one call, as the channel its output stream
// reads. A server may send them faster than the turn shows them: what finds the channel
// full is dropped, so the server's reader never waits and memory stays bounded.
async::Task<void> pump_notifications(async::Sender<mcp::Notification> tx,
                                     extension_manager::NotificationStream notifications, std::string request_id,
                                     async::OneshotSender<std::monostate> drained) {
  std::size_t dropped = 0;
  while (true) {
    auto n = co_await notifications.next();
    if (!n) break;
    auto sent = tx.try_send(std::move(*n));
    if (sent) continue;
    if (sent.error() == async::ChannelError::closed) break;
    if (dropped++ == 0) {
      log::warn(kLogTarget, "tool call notifications arrive faster than they are shown; dropping the excess",
                {{"tool_call", request_id}});
    }
  }
  if (dropped > 0) {
    log::warn(kLogTarget, fmt::format("dropped {} notifications of a tool call", dropped), {{"tool_call", request_id}});
  }
  (void)std::move(drained).send(std::monostate{});
}

// A call's sources hold each notification it sent before its result is complete. The
// result is handed on only once the sources are closed and the pump has moved all they
// held, so those notifications are ahead of it in the output whichever threads the pump
// and the output stream run on.
async::Task<ToolOutcome> after_notifications(async::Task<ToolOutcome> result,
                                             extension_manager::NotificationStream::Closer sources,
                                             async::OneshotReceiver<std::monostate> drained) {
  ToolOutcome outcome = co_await std::move(result);
  sources.close();
  (void)co_await drained.receive();
  co_return outcome;
}

}  // namespace

ToolCallBatch::ToolCallBatch(std::shared_ptr<Agent> agent, std::shared_ptr<AgentHooks> hooks, std::string session_id,
                             std::string working_dir, const async::CancellationToken& cancel,
                             async::Executor executor)
    : agent_(std::move(agent)),
      hooks_(std::move(hooks)),
      session_id_(std::move(session_id)),
      working_dir_(std::move(working_dir)),
      cancel_(cancel),
      executor_(std::move(executor)) {
  auto [tx, rx] = async::make_channel<Item>(extension_manager::call_notification_capacity);
  tx_ = std::move(tx);
  rx_ = std::move(rx);
}

ToolCallSubject ToolCallBatch::subject(const conversation::ToolRequest& request) const {
  const auto& call = *request.tool_call;
  return ToolCallSubject{session_id_, working_dir_, request.id, call.name, call.arguments};
}

async::Task<void> ToolCallBatch::start(const conversation::ToolRequest& request, log::Span span) {
  Agent& agent = *agent_;
  ToolCallSubject call = subject(request);
  const std::filesystem::path working_dir(working_dir_);
  // Noted before the policy hooks decide: the next prompt's hints follow what the model asked for.
  agent.record_touched_paths(touched_paths(call.arguments, working_dir));
  if (auto refused = co_await run_policy_hooks(hooks_, call, span)) {
    add(request.id, tool_pipeline::failed_tool_stream(executor_, std::move(*refused)));
    co_return;
  }
  co_await emit_before_tool_hooks(hooks_, call);
  tool_pipeline::ToolCallResult running;
  if (call.tool_name == tool_pipeline::kFinalOutputToolName) {
    // The agent answers its own tool; nothing goes to the extensions.
    auto answered = ready_outcome(agent.final_output().call(*request.tool_call));
    running.result = Agent::complete_tool_call(std::move(answered), completion_of(call, hooks_, std::move(span)));
    add(request.id, tool_pipeline::tool_output_stream(executor_, std::move(running)));
    co_return;
  }
  mcp::CallToolParams params;
  params.name = call.tool_name;
  params.arguments = call.arguments;
  extension_manager::ToolInvocationContext invocation;
  invocation.session_id = session_id_;
  invocation.working_dir = working_dir;
  invocation.tool_call_request_id = request.id;
  auto dispatched =
      co_await dispatch_to_extension(*agent.extensions(), std::move(params), std::move(invocation), cancel_.token(), span);
  if (!dispatched) {
    auto failure = ready_outcome(std::unexpected(to_error_data(dispatched.error())));
    running.result = Agent::complete_tool_call(std::move(failure), completion_of(call, hooks_, std::move(span)));
  } else {
    auto [ntx, nrx] = async::make_channel<mcp::Notification>(extension_manager::call_notification_capacity);
    auto [drained_tx, drained_rx] = async::make_oneshot<std::monostate>();
    auto sources = dispatched->notifications.closer();
    tasks_.push_back(async::spawn(executor_,
                                  pump_notifications(std::move(ntx), std::move(dispatched->notifications), request.id,
                                                     std::move(drained_tx)),
                                  "tool notifications"));
    auto pumped = after_notifications(converted(std::move(dispatched->result)), std::move(sources),
                                      std::move(drained_rx));
    running.result = Agent::complete_tool_call(std::move(pumped), completion_of(call, hooks_, std::move(span)));
    running.notifications = std::move(nrx);
    running.messages = std::move(dispatched->action_required);
  }
  add(request.id, tool_pipeline::tool_output_stream(executor_, std::move(running)));
}

void ToolCallBatch::add(std::string request_id, tool_pipeline::ToolOutputStream stream) {
  tasks_.push_back(async::spawn(executor_, forward(tx_, std::move(request_id), std::move(stream)), "tool call stream"));
  ++open_;
}

// Cancelling the task drops the stream, which stops the call. Waiting for room holds the
// stream back while the turn is busy, so what a call sends piles up nowhere but in its
// own bounded notification channel.
async::Task<void> ToolCallBatch::forward(async::Sender<Item> tx, std::string request_id,
                                         tool_pipeline::ToolOutputStream stream) {
  while (true) {
    auto item = co_await stream.next();
    if (!item || !*item) {
      break;
    }
    Item out;
    out.request_id = request_id;
    out.item = std::move(**item);
    auto [ec, sent] = co_await tx.send(std::move(out), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec || !sent) {
      co_return;
    }
  }
  Item ended;
  ended.request_id = std::move(request_id);
  ended.item = Ended{};
  (void)co_await tx.send(std::move(ended), boost::asio::as_tuple(boost::asio::use_awaitable));
}

async::Task<std::optional<ToolCallOutput>> ToolCallBatch::next(async::CancellationToken cancel) {
  while (open_ > 0) {
    std::optional<Item> got;
    if (auto ready = rx_.try_receive()) {
      got = std::move(*ready);
    } else {
      auto receive = rx_.receive();
      auto answer = co_await async::first_of(cancel, std::move(receive));
      if (std::holds_alternative<async::Cancelled>(answer)) {
        co_return std::nullopt;
      }
      auto& received = std::get<1>(answer);
      if (!received) {
        co_return std::nullopt;
      }
      got = std::move(*received);
    }
    if (std::holds_alternative<Ended>(got->item)) {
      --open_;
      continue;
    }
    ToolCallOutput output;
    output.request_id = std::move(got->request_id);
    std::visit([&](auto&& item) { output.item = std::move(item); },
               std::get<tool_pipeline::ToolStreamItem>(got->item).item);
    co_return output;
  }
  co_return std::nullopt;
}

void ToolCallBatch::stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  cancel_.cancel();
  for (auto& task : tasks_) {
    task.cancel();
  }
}

}  // namespace tovan::agent
