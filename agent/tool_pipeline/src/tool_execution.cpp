/*
 * Runs tool calls as streams and asks for permission before the calls that need it. A started call
 * becomes a background task whose result arrives over a oneshot channel, and a producer merges
 * that result with the call's notifications and messages into one stream that ends with the
 * result. The approval producer handles its requests one after another: it registers with the
 * router, yields the question, waits for the answer, then either dispatches the call and adds its
 * stream to the running list, or writes a refusal into the response message.
 */
#include "tovan/tool_pipeline/tool_execution.hpp"

#include <array>
#include <random>
#include <vector>

#include "tovan/async/first_of.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/log/log.hpp"
#include "tovan/tool_pipeline/security_decision_log.hpp"

namespace tovan::tool_pipeline {
namespace {

// If the call is cancelled or throws, this frame is destroyed with the sender unused. The receiver
// then sees a closed channel, which output_producer turns into an error item. A failed send is
// ignored because it only means nobody is listening any more.
async::Task<void> run_result(async::Task<ToolOutcome> result, async::OneshotSender<ToolOutcome> out) {
  auto outcome = co_await std::move(result);
  (void)std::move(out).send(std::move(outcome));
}

template <class T>
async::Task<std::expected<T, async::ChannelError>> receive_from(async::Receiver<T>* rx) {
  co_return co_await rx->receive();
}

async::Task<std::expected<ToolOutcome, async::ChannelError>> receive_result(async::OneshotReceiver<ToolOutcome>* rx) {
  co_return co_await rx->receive();
}

// Never completes until it is cancelled: the stand-in for a source no longer watched.
template <class T>
async::Task<std::expected<T, async::ChannelError>> never(async::OneshotReceiver<std::monostate>* rx) {
  (void)co_await rx->receive();
  co_return std::unexpected(async::ChannelError::closed);
}

// Stops the call when its output stream goes before the result came.
struct CallTask {
  async::TaskHandle task;
  CallTask() = default;
  explicit CallTask(async::TaskHandle t) : task(std::move(t)) {}
  // Emptying the source matters: Sources is moved into the producer, and a moved-from CallTask
  // that still held the handle would cancel the running call in its destructor.
  CallTask(CallTask&& o) noexcept : task(std::exchange(o.task, {})) {}
  CallTask& operator=(CallTask&&) = delete;
  ~CallTask() { task.cancel(); }
};

// Built outside the coroutines: g++ 12 mishandles aggregate temporaries in their frames.
template <class T>
ToolStreamItem make_item(T value) {
  ToolStreamItem item;
  item.item = std::move(value);
  return item;
}

// A failure travels as an ordinary outcome item, so readers of the stream meet errors in the same
// place as results.
ToolStreamItem error_item(conversation::ErrorData error) {
  return make_item(ToolOutcome(std::unexpected(std::move(error))));
}

// Owned by the producer's frame, so destroying the stream also destroys the CallTask and stops the
// call. The two optionals are empty when the call has no such source, and are reset once that
// source closes.
struct Sources {
  CallTask call;
  async::OneshotReceiver<ToolOutcome> result;
  std::optional<async::Receiver<mcp::Notification>> notifications;
  std::optional<extension_manager::ActionRequiredRegistration> messages;
};

// The notifications and messages buffered now, notifications first.
std::vector<ToolStreamItem> drain_ready(Sources& sources) {
  // Takes only what is buffered at this moment and never waits. An empty channel and a closed one
  // both end their loop.
  std::vector<ToolStreamItem> out;
  while (sources.notifications) {
    auto n = sources.notifications->try_receive();
    if (!n) {
      break;
    }
    out.push_back(make_item(std::move(*n)));
  }
  while (sources.messages) {
    auto m = sources.messages->items().try_receive();
    if (!m) {
      break;
    }
    out.push_back(make_item(std::move(*m)));
  }
  return out;
}

async::Task<void> output_producer(async::EventSink<ToolStreamItem> sink, Sources sources) {
  // The sender is held for the life of this frame and never used, so receives on idle_rx stay
  // pending. Dropping it early would close the channel and make never() finish at once.
  auto [idle_tx, idle_rx] = async::make_oneshot<std::monostate>();
  thread_local std::minstd_rand random(std::random_device{}());
  for (;;) {
    // Whatever is ready already, from a random starting source.
    const int start = static_cast<int>(random() % 3);
    std::optional<ToolStreamItem> ready;
    bool finished = false;
    // Tries each source once, wrapping round from the random start, and stops at the first item.
    // With start 2 the order is messages, result, notifications. A fixed order would let a busy
    // source hold back the ones after it.
    for (int k = 0; k < 3 && !ready; ++k) {
      switch ((start + k) % 3) {
        case 0:
          // A closed result channel also yields nothing here. It is left to the waiting branch
          // below, which reports it as an error.
          if (auto r = sources.result.try_receive()) {
            ready = make_item(std::move(*r));
            finished = true;
          }
          break;
        case 1:
          if (sources.notifications) {
            auto n = sources.notifications->try_receive();
            if (n) {
              ready = make_item(std::move(*n));
            } else if (n.error() == async::ChannelError::closed) {
              // Only a closed channel is dropped. An empty one stays watched, since more may come.
              sources.notifications.reset();
            }
          }
          break;
        default:
          if (sources.messages) {
            auto m = sources.messages->items().try_receive();
            if (m) {
              ready = make_item(std::move(*m));
            } else if (m.error() == async::ChannelError::closed) {
              sources.messages.reset();
            }
          }
          break;
      }
    }
    if (!ready) {
      // A missing or closed source is replaced by a task that stays pending. Receiving from a
      // closed channel would complete immediately each time and turn the loop into a spin.
      auto notification = sources.notifications ? receive_from(&*sources.notifications)
                                                : never<mcp::Notification>(&idle_rx);
      auto message = sources.messages ? receive_from(&sources.messages->items()) : never<conversation::Message>(&idle_rx);
      auto result = receive_result(&sources.result);
      // The argument order fixes the indexes tested below: 0 is the result, 1 a notification, 2 a
      // message.
      auto winner = co_await async::first_of(std::move(result), std::move(notification), std::move(message));
      // A closed stream stops being watched.
      if (winner.index() == 0) {
        auto& r = std::get<0>(winner);
        if (r) {
          ready = make_item(std::move(*r));
        } else {
          ready = error_item(conversation::ErrorData{conversation::kInternalError, "Tool call ended without a result",
                                                     std::nullopt});
        }
        finished = true;
      } else if (winner.index() == 1) {
        auto& n = std::get<1>(winner);
        if (n) {
          ready = make_item(std::move(*n));
        } else {
          sources.notifications.reset();
        }
      } else {
        auto& m = std::get<2>(winner);
        if (m) {
          ready = make_item(std::move(*m));
        } else {
          sources.messages.reset();
        }
      }
    }
    if (finished) {
      // What the call sent before its result is handed on first; only later items are dropped.
      std::vector<ToolStreamItem> sent = drain_ready(sources);
      // The result is already held in ready and is yielded after these, so it is the last item of
      // the stream. Without the drain, a result picked ahead of two buffered notifications would
      // lose both.
      for (auto& item : sent) {
        co_await sink.yield(std::move(item));
      }
    }
    if (ready) {
      co_await sink.yield(std::move(*ready));
    }
    if (finished) {
      co_return;
    }
  }
}

async::Task<void> failed_producer(async::EventSink<ToolStreamItem> sink, conversation::ErrorData error) {
  ToolStreamItem item = error_item(std::move(error));
  co_await sink.yield(std::move(item));
}

// The next question is not yielded until the current one is answered and its call dispatched or
// refused. The parameters are taken by value because the coroutine outlives the call that started
// it.
async::Task<Result<void>> approvals_producer(async::EventSink<conversation::Message> sink, async::Executor executor,
                                             ApprovalContext context, std::vector<conversation::ToolRequest> requests,
                                             ApprovalTargets targets) {
  for (auto& request : requests) {
    // A request without a usable tool call has nothing to confirm or run, so no question is asked
    // for it.
    if (!request.tool_call) {
      continue;
    }
    const auto& call = *request.tool_call;
    std::optional<std::string> prompt;
    // Only the first result for this id is looked at, whichever inspector gave it. If that one is
    // not a RequireApproval, the question carries no prompt, even when a later result has a
    // message.
    auto first = std::find_if(context.inspection_results.begin(), context.inspection_results.end(),
                              [&](const auto& r) { return r.tool_request_id == request.id; });
    if (first != context.inspection_results.end() &&
        first->action.kind == permission::InspectionAction::Kind::RequireApproval) {
      prompt = first->action.message;
    }
    // Registration must come before the question is yielded. A fast reply would otherwise find no
    // waiter in the router and be lost.
    auto answer_rx = co_await context.router->register_request(context.session_id, request.id);
    conversation::Message question = conversation::Message::assistant().with_content(conversation::ToolConfirmationRequest{
        request.id, call.name, call.arguments.value_or(conversation::Json::object()), prompt});
    co_await sink.yield(std::move(question));
    auto answer = co_await answer_rx.receive();
    if (!answer) {
      // Happens when the router drops the sender, for example through cancel_session. The whole
      // stream ends with the error, and the remaining requests are not asked about.
      co_return std::unexpected(Error("Confirmation channel closed for request " + request.id));
    }
    const Permission permission = answer->permission;
    log_security_decision(context.inspection_results, request.id, permission);
    if (permission_allows(permission)) {
      auto dispatched = co_await context.dispatch(call, request.id, context.cancel);
      if (dispatched) {
        targets.running->emplace_back(request.id, tool_output_stream(executor, std::move(*dispatched)));
      } else {
        // A failed dispatch still gets a stream under its request id, so whoever reads the running
        // list finds one outcome for each approved request.
        targets.running->emplace_back(request.id, failed_tool_stream(executor, std::move(dispatched.error())));
      }
      // A lasting choice is stored under the tool name, not the request id, so it reaches beyond
      // this call. AllowOnce runs the call without storing anything.
      if (permission == Permission::AlwaysAllow && context.inspection != nullptr) {
        (void)context.inspection->update_permission_manager(call.name, permission::PermissionLevel::AlwaysAllow);
      }
    } else {
      auto entry = targets.responses->find(request.id);
      // The refusal is added only where a response message was prepared for this id. Otherwise
      // nothing is recorded.
      if (entry != targets.responses->end()) {
        conversation::ToolResponse refusal{request.id, declined_tool_result(), request.metadata};
        entry->second.content.push_back(std::move(refusal));
      }
      if (permission == Permission::AlwaysDeny && context.inspection != nullptr) {
        (void)context.inspection->update_permission_manager(call.name, permission::PermissionLevel::NeverAllow);
      }
    }
  }
  co_return Result<void>{};
}

}  // namespace

// A refusal is a successful outcome whose is_error flag is set, not an unexpected value, so it
// reads as a tool's own answer.
ToolOutcome declined_tool_result() {
  conversation::CallToolResult r;
  r.content.push_back(conversation::TextContent{.text = std::string(kDeclinedToolText), .meta = {}, .annotations = {}});
  r.is_error = true;
  return r;
}

ToolOutputStream tool_output_stream(const async::Executor& executor, ToolCallResult call) {
  auto [tx, rx] = async::make_oneshot<ToolOutcome>();
  // The task starts running here, before the stream exists. From this point CallTask owns it, so a
  // failure while building the stream cancels the call.
  CallTask task(async::spawn(executor, run_result(std::move(call.result), std::move(tx)), "tool call"));
  return ToolOutputStream::spawn(
      executor, output_producer,
      Sources{std::move(task), std::move(rx), std::move(call.notifications), std::move(call.messages)});
}

ToolOutputStream failed_tool_stream(const async::Executor& executor, conversation::ErrorData error) {
  return ToolOutputStream::spawn(executor, failed_producer, std::move(error));
}

// The targets hold pointers into containers that the producer fills while the stream is read, so
// those containers must stay alive until the stream has ended.
async::EventStream<conversation::Message> request_tool_approvals(const async::Executor& executor,
                                                                 ApprovalContext context,
                                                                 std::vector<conversation::ToolRequest> requests,
                                                                 ApprovalTargets targets) {
  return async::EventStream<conversation::Message>::spawn(executor, approvals_producer, executor, std::move(context),
                                                         std::move(requests), targets);
}

}  // namespace tovan::tool_pipeline
