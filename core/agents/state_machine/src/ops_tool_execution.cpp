/*
 * Answers the tool calls left pending in the current turn, and supplies the tools and prompt
 * sections that go with the extensions. A run claims the pending calls whose names the extensions
 * offer, starts those cleared to run as separate tasks, and merges their streams into one channel
 * that a single loop drains. Notifications go out as events, messages join the step as they come,
 * and results gather in one user message appended last. A claimed call without a result when the
 * loop ends is answered as interrupted, so none leaves the step unanswered.
 */
#include "tovan/agent_state_machine/ops_tool_execution.hpp"

#include <set>
#include <unordered_set>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/session_extension_state.hpp>
#include <tovan/agent/tool_call_result.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/agent_state_machine/prompt_commands.hpp>
#include <tovan/agent_state_machine/pending_tool_calls.hpp>
#include <tovan/agent_state_machine/tool_call_hooks.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/sanitize.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/hints/hint_collector.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/tool_pipeline/action_required_manager.hpp>
#include <tovan/tool_pipeline/tool_execution.hpp>

namespace tovan::agent::state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Message;
using tool_pipeline::ToolOutputStream;
using tool_pipeline::ToolStreamItem;

// Tells the loop in run that one call has nothing more to send. The loop counts these marks,
// because run holds a sender of its own and the channel therefore does not close when the last
// task ends.
struct StreamEnded {};

// One item of one call's stream, or the end of that stream.
struct CallOutput {
  // Once the streams are mixed, this id is the only link from an item back to its call.
  std::string request_id;
  std::variant<ToolStreamItem, StreamEnded> item;
};

CallOutput make_output(std::string id, ToolStreamItem item) {
  CallOutput out;
  out.request_id = std::move(id);
  out.item = std::move(item);
  return out;
}

CallOutput end_output(std::string id) {
  CallOutput out;
  out.request_id = std::move(id);
  out.item = StreamEnded{};
  return out;
}

// Moves one call's stream into the shared channel; cancelling the task drops the stream,
// which stops the call.
async::Task<void> forward_stream(async::Sender<CallOutput> tx, std::string id, ToolOutputStream stream) {
  while (true) {
    auto item = co_await stream.next();
    // An empty outer value and an empty inner one both end the stream, and both lead to the end
    // mark below.
    if (!item || !*item) {
      break;
    }
    // The id is copied for each item because later items and the end mark still need it.
    if (!tx.try_send(make_output(id, std::move(**item)))) {
      co_return;
    }
  }
  (void)tx.try_send(end_output(std::move(id)));
}

// The extension manager's notifications of one call, as a channel the output stream reads.
async::Task<void> pump_notifications(async::Sender<mcp::Notification> tx,
                                     extension_manager::NotificationStream notifications) {
  // This coroutine owns the only sender, so the reader's channel loses it when the loop ends,
  // whether the source ran dry or the reader stopped taking items.
  while (true) {
    auto n = co_await notifications.next();
    if (!n || !tx.try_send(std::move(*n))) {
      break;
    }
  }
}


// The text is sanitized on its way in, and the request's metadata is carried over to the answer.
// The request id matters beyond pairing: run reads the ids back from the message to find the calls
// that still lack an answer.
void add_response(Message& message, const conversation::ToolRequest& request, ToolOutcome result) {
  conversation::ToolResponse response{request.id, conversation::sanitized_content_text(std::move(result)),
                                      request.metadata};
  message.content.emplace_back(std::move(response));
}

sm::StepItem append(Message message) { return sm::item::Conversation{sm::edit::Append{std::move(message)}}; }

}  // namespace

ToolExecutionOperation::ToolExecutionOperation(std::shared_ptr<Agent> agent, std::shared_ptr<AgentHooks> hooks)
    : agent_(std::move(agent)), hooks_(std::move(hooks)) {}

// A command that is neither "prompts" nor "prompt" gives no step, which leaves it to the next
// operation in the list.
async::Task<sm::StepResult> ToolExecutionOperation::handle_command(const sm::SlashCommand& command,
                                                                   const sm::Session& session,
                                                                   const sm::Conversation& conversation,
                                                                   const sm::StepContext& context) {
  co_return co_await handle_prompt_commands(command, session, conversation, context, *agent_->extensions());
}

// Lists the tools without those of the skills extension. run builds its set of names with the same
// exclusion, and the two must agree: a tool offered here but excluded there would never be
// claimed.
async::Task<Result<std::vector<mcp::Tool>>> ToolExecutionOperation::pre_steps(const sm::Session& session) {
  std::string skills(kSkillsExtension);
  std::string session_id = session.id;
  co_return co_await agent_->extensions()->prefixed_tools_except(std::move(skills), std::move(session_id));
}

async::Task<Result<std::vector<sm::PromptSection>>> ToolExecutionOperation::tool_steps(
    const sm::Session& session, const sm::Conversation& conversation) {
  std::vector<sm::PromptSection> sections;
  // Sub-directory hints of the folders the conversation's calls pointed into.
  const std::filesystem::path working_dir(session.working_dir);
  hints::HintCollector collector;
  for (const auto& message : conversation) {
    for (const auto& item : message.content) {
      // A request whose tool_call holds an error has no arguments to read and is passed over.
      if (const auto* request = std::get_if<conversation::ToolRequest>(&item); request && request->tool_call) {
        collector.record_tool_call(request->tool_call->arguments, working_dir);
      }
    }
  }
  for (auto& hint : collector.collect(working_dir)) {
    sections.emplace_back(std::move(hint.key), std::move(hint.text));
  }
  auto& extensions = *agent_->extensions();
  // With "code_execution" enabled the extensions section is left out, but the hints gathered above
  // are still returned.
  if (co_await extensions.is_extension_enabled("code_execution")) {
    co_return sections;
  }
  std::filesystem::path info_folder = working_dir;
  auto infos = co_await extensions.get_extensions_info(std::move(info_folder));
  // Removed before the check for an empty list, so that a session with no other extension does not
  // get a heading with nothing under it.
  std::erase_if(infos, [](const extension_manager::ExtensionInfo& i) { return i.name == kSkillsExtension; });
  if (infos.empty()) {
    co_return sections;
  }
  std::string text = "# Extensions\n\n";
  text += kExtensionsSectionIntro;
  for (const auto& info : infos) {
    // An extension "files" with resources but no instructions adds "## files" and "files supports
    // resources." and no "### Instructions" heading.
    text += "\n\n## " + info.name;
    if (info.has_resources) {
      text += "\n\n" + info.name + " supports resources.";
    }
    if (!info.instructions.empty()) {
      text += "\n\n### Instructions\n" + info.instructions;
    }
  }
  sections.emplace_back("extensions", std::move(text));
  co_return sections;
}

async::Task<Result<std::vector<std::string>>> ToolExecutionOperation::post_steps(const sm::Session& session,
                                                                                const sm::Conversation&) {
  co_return co_await agent_->extensions()->collect_moim(session.id);
}

async::Task<sm::StepResult> ToolExecutionOperation::run(const sm::Session& session,
                                                        const sm::Conversation& conversation,
                                                        const sm::StepContext& context) {
  // Only the messages from the kickoff on are searched, so a call left open in an earlier turn is
  // not picked up again.
  auto turn = sm::conversation::kickoff_slice(conversation);
  if (!turn) {
    co_return std::unexpected(turn.error());
  }
  auto pending = collect_pending_tool_calls(*turn);
  if (pending.empty()) {
    co_return std::nullopt;
  }
  auto& extensions = *agent_->extensions();
  std::string skills(kSkillsExtension);
  std::string session_id = session.id;
  auto tools = co_await extensions.prefixed_tools_except(std::move(skills), std::move(session_id));
  // Built anew on each run, since a call that manages extensions can change what is on offer from
  // one step to the next.
  std::unordered_set<std::string> names;
  for (const auto& tool : tools) {
    names.insert(tool.name);
  }
  std::vector<PendingToolCall> claimed;
  for (auto& call : pending) {
    // With calls a, b and c pending, b invalid and c unknown to the extensions, only a is claimed;
    // b and c get no answer from this operation.
    if (!call.invalid() && names.contains(std::string(call.tool_name()))) {
      claimed.push_back(std::move(call));
    }
  }
  if (claimed.empty()) {
    co_return std::nullopt;
  }

  const auto mode = agent_->tovan_mode();
  // In chat mode nothing is dispatched and no hook runs. Every claimed call, a declined one
  // included, is answered with the skip text, so no request stays open.
  if (mode == provider::TovanMode::Chat) {
    Message response = Message::user();
    for (const auto& call : claimed) {
      add_response(response, call.request, text_tool_result(kChatModeSkipText, false));
    }
    Message shown = co_await context.emit_message(std::move(response));
    sm::Step step;
    step.items.push_back(append(std::move(shown)));
    co_return step;
  }

  // If such a call is among the claimed ones, the enabled extensions are written to the session at
  // the end, unless one of these calls comes back as an error.
  std::set<std::string> manage_ids;
  for (const auto& call : claimed) {
    if (call.tool_name() == kManageExtensionsTool) {
      manage_ids.insert(call.request.id);
    }
  }

  auto executor = co_await boost::asio::this_coro::executor;
  // Since the channel has no bound, a failed send in forward_stream cannot mean that it is merely
  // full, and giving up there is right.
  auto [tx, rx] = async::make_unbounded_channel<CallOutput>();
  std::vector<async::TaskHandle> tasks;
  std::vector<std::string> question_channels;
  // Counts the forwarding tasks, not the notification pumps. Two calls that run and one declined
  // give 2, and the loop ends at the second end mark.
  std::size_t open_streams = 0;
  for (const auto& call : claimed) {
    if (!call.is_run()) {
      continue;
    }
    const auto& request = call.request;
    ToolCallSubject subject{session.id, session.working_dir, request.id, request.tool_call->name,
                            request.tool_call->arguments};
    log::Span span = execute_tool_span(log::Context{}, subject);
    ToolOutputStream stream;
    // A refusal is turned into a stream of its own, so a denied call goes through the same loop
    // and count as the others. It records no touched paths, fires no shell or file hook and is not
    // dispatched.
    auto denial = co_await run_policy_hooks(hooks_, subject, span);
    if (denial) {
      stream = tool_pipeline::failed_tool_stream(executor, std::move(*denial));
    } else {
      // The prompt preparation adds the hints of the folders the calls touched.
      agent_->record_touched_paths(touched_paths(request.tool_call->arguments, session.working_dir));
      co_await emit_before_tool_hooks(hooks_, subject);
      mcp::CallToolParams params;
      params.name = request.tool_call->name;
      params.arguments = request.tool_call->arguments;
      extension_manager::ToolInvocationContext invocation;
      invocation.session_id = session.id;
      invocation.working_dir = std::filesystem::path(session.working_dir);
      invocation.tool_call_request_id = request.id;
      // Open before the call starts: the extension may ask its question at once.
      auto questions = agent_->elicitations()->open_tool_call_channel(session.id, request.id);
      // Noted before the dispatch, so the channel is closed at the end even when the dispatch is
      // refused.
      question_channels.push_back(request.id);
      // Only the start of the call is awaited here. Its result comes later through the stream, so
      // the calls of one turn can overlap.
      auto dispatched =
          co_await dispatch_to_extension(extensions, std::move(params), std::move(invocation), context.cancel(), span);
      tool_pipeline::ToolCallResult running;
      if (!dispatched) {
        // Even a refused dispatch takes the path through the future, which records the error on
        // the span and fires the hooks that follow a call.
        ToolOutcome refused = std::unexpected(to_error_data(dispatched.error()));
        running.result = ready_tool_call_future(std::move(refused), hooks_, subject, span);
      } else {
        auto [ntx, nrx] = async::make_unbounded_channel<mcp::Notification>();
        // The pump is a task of its own so that notifications get through while the result is
        // still outstanding.
        tasks.push_back(async::spawn(executor, pump_notifications(std::move(ntx), std::move(dispatched->notifications)),
                                     "tool notifications"));
        running.result = tool_call_future(std::move(dispatched->result), hooks_, subject, span);
        running.notifications = std::move(nrx);
        running.messages = std::move(questions);
      }
      stream = tool_pipeline::tool_output_stream(executor, std::move(running));
    }
    tasks.push_back(async::spawn(executor, forward_stream(tx, request.id, std::move(stream)), "tool call stream"));
    ++open_streams;
  }

  // Declined calls are answered first; the results follow in the order in which they arrive, not
  // in the order of the requests.
  Message response = Message::user();
  for (const auto& call : claimed) {
    if (call.is_declined()) {
      add_response(response, call.request, text_tool_result(kDeclinedToolText, true));
    }
  }

  sm::Step step;
  bool manage_failed = false;
  // The returned pointer refers into claimed, which must not change while the loop runs.
  auto request_of = [&](const std::string& id) -> const conversation::ToolRequest* {
    for (const auto& call : claimed) {
      if (call.request.id == id) {
        return &call.request;
      }
    }
    return nullptr;
  };
  while (open_streams > 0) {
    std::optional<CallOutput> next;
    // What is ready already is handled before a cancellation is looked at.
    if (auto ready = rx.try_receive()) {
      next = std::move(*ready);
    } else {
      auto receive = rx.receive();
      auto got = co_await async::first_of(context.cancel(), std::move(receive));
      // Leaving the loop keeps the results that have already arrived; calls without one get the
      // interrupted text below.
      if (std::holds_alternative<async::Cancelled>(got)) {
        break;
      }
      auto& received = std::get<1>(got);
      if (!received) {
        break;
      }
      next = std::move(*received);
    }
    if (std::holds_alternative<StreamEnded>(next->item)) {
      --open_streams;
      continue;
    }
    auto& item = std::get<ToolStreamItem>(next->item).item;
    if (auto* n = std::get_if<mcp::Notification>(&item)) {
      agent::AgentEvent event = agent::McpNotification{next->request_id, std::move(*n)};
      co_await context.send(std::move(event));
    } else if (auto* m = std::get_if<Message>(&item)) {
      Message shown = co_await context.emit_message(std::move(*m));
      step.items.push_back(append(std::move(shown)));
    } else {
      auto& result = std::get<ToolOutcome>(item);
      const auto* request = request_of(next->request_id);
      if (!request) {
        continue;
      }
      if (!result) {
        if (manage_ids.contains(request->id)) {
          manage_failed = true;
        }
      } else if (auto platform = result ? platform_notification_in(result->meta) : std::nullopt) {
        // A notification found in the result's meta is sent first, because the result is moved
        // into the response afterwards.
        agent::AgentEvent event = agent::McpNotification{next->request_id, std::move(*platform)};
        co_await context.send(std::move(event));
      }
      add_response(response, *request, std::move(result));
    }
  }
  // Calls still running (a cancelled turn) stop with their streams.
  for (auto& task : tasks) {
    task.cancel();
  }
  // A cancelled turn gets here too, since the loop is left with a break and not a return.
  for (const auto& id : question_channels) {
    agent_->elicitations()->close_tool_call_channel(session.id, id);
  }

  // If a was declined, b has finished and c was still running at the cancellation, the ids found
  // are a and b, and c is answered as interrupted.
  const auto answered = conversation::tool_response_ids(response.content);
  std::vector<const conversation::ToolRequest*> interrupted;
  for (const auto& call : claimed) {
    if (!answered.contains(call.request.id)) {
      interrupted.push_back(&call.request);
    }
  }
  for (const auto* request : interrupted) {
    add_response(response, *request, text_tool_result(kInterruptedToolText, true));
  }

  // The configs are fetched only now, after the calls, so that they show what those calls changed.
  if (!manage_ids.empty() && !manage_failed) {
    auto configs = co_await extensions.get_extension_configs();
    step.items.push_back(sm::item::SetExtensionData{with_enabled_extensions(session.extension_data, configs)});
  }

  // The id is set before the copy is made, so the message that is shown and the one that is stored
  // share it. Listeners get only the part visible to the user, while the conversation keeps the
  // whole response.
  response = std::move(response).ensure_id();
  agent::AgentEvent shown = agent::MessageEvent{conversation::user_visible_copy(response)};
  co_await context.send(std::move(shown));
  step.items.push_back(append(std::move(response)));
  co_return step;
}

OperationPtr make_tool_execution_operation(std::shared_ptr<Agent> agent, std::shared_ptr<AgentHooks> hooks) {
  return std::make_shared<ToolExecutionOperation>(std::move(agent), std::move(hooks));
}

}  // namespace tovan::agent::state_machine
