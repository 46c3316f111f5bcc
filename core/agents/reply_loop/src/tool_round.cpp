/*
 * Runs one round of tool calls for an agent reply: it announces the requests, settles which may
 * run, runs them concurrently and pairs every request with a response message. Control enters at
 * run_tool_round, which sends requests through the inspectors and, where needed, the user's
 * confirmation, then through policy hooks and dispatch. For a dispatched call, small coroutines
 * feed its notifications, questions and final outcome into one channel, and the round's loop
 * drains it. Responses are filled by request position, so the order in which calls finish doesn't
 * change the order of the messages. RunningCalls ties the spawned tasks and question channels to
 * the round's frame.
 */
#include "tool_round.hpp"

#include <map>
#include <variant>

#include <fmt/format.h>

#include <tovan/agent/tool_call_result.hpp>
#include <tovan/agent/tool_dispatch.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/agent/tool_post_events.hpp>
#include <tovan/agent/tool_permission_check.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/conversation/json.hpp>
#include <tovan/conversation/message_decoding.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/gen_ai_telemetry/span_attributes.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log/log.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/tool_pipeline/large_response_handler.hpp>

#include "agent_messages.hpp"
#include "elicitation.hpp"
#include "extension_change_save.hpp"
#include "tovan/tool_pipeline/security_decision_log.hpp"

namespace tovan::agent {
namespace {

using conversation::CallToolResult;
using conversation::ErrorData;
using conversation::Permission;
using conversation::ToolRequest;
using conversation::ToolResult;
using extension_manager::ToolCallOutcome;

constexpr std::string_view kToolRoundTarget = "tovan::agents::agent";

// One piece of a running call's output: a notification, or its final outcome.
struct ToolOutput {
  std::string request_id;
  // The Message alternative carries a question an extension asks while its call runs. Only the
  // ToolResult alternative ends a call, so the draining loop counts calls down on that one alone.
  std::variant<mcp::Notification, ToolResult<CallToolResult>, Message> item;
};

// Every call the agent dispatches runs under its own span, closed with its outcome.
log::Span open_dispatch_span(const log::Context& parent, const std::string& session_id, const ToolRequest& request,
                             bool capture) {
  auto span = TOVAN_SPAN_IN(parent, log::Level::info, kToolRoundTarget, "dispatch_tool_call", {"input", log::empty},
                            {"output", log::empty}, {"session.id", session_id}, {"gen_ai.conversation.id", session_id},
                            {"gen_ai.operation.name", "execute_tool"}, {"gen_ai.tool.name", request.tool_call->name},
                            {"gen_ai.tool.call.id", request.id}, {"gen_ai.tool.call.arguments", log::empty},
                            {"gen_ai.tool.call.result", log::empty}, {"error.type", log::empty});
  // Arguments can hold user content, so they are written to the span only when capture is on. The
  // test also avoids building the JSON for a disabled span.
  if (span.is_enabled() && capture) {
    const auto& arguments = request.tool_call->arguments;
    conversation::Json input = conversation::Json::object();
    input["tool"] = request.tool_call->name;
    // Missing arguments show up as a default Json value inside "input" but as an empty object in
    // "gen_ai.tool.call.arguments" below.
    input["arguments"] = arguments.value_or(conversation::Json());
    span.record({{"input", conversation::compact_json(input)},
                 {"gen_ai.tool.call.arguments",
                  conversation::compact_json(arguments.value_or(conversation::Json::object()))}});
  }
  return span;
}

// A refusal is an ordinary result with is_error set, not a std::unexpected, so the declined text
// travels as tool content. Both the inspectors' denials and the user's use it.
ToolResult<CallToolResult> declined_result() {
  CallToolResult r;
  r.content.push_back(conversation::TextContent{std::string(kDeclinedText), std::nullopt, std::nullopt});
  r.is_error = true;
  return r;
}

ToolResult<CallToolResult> text_result(std::string_view text) {
  CallToolResult r;
  r.content.push_back(conversation::TextContent{std::string(text), std::nullopt, std::nullopt});
  return r;
}

ErrorData to_error_data(const mcp::ErrorObject& e) {
  ErrorData d;
  d.code = e.code;
  d.message = e.message;
  d.data = e.data;
  return d;
}

// The parameters are taken by value because the task outlives the loop iteration that spawns it;
// references to that iteration's locals would dangle. It sends exactly one outcome once the call
// completes, which is what the running count in run_tool_round relies on.
async::Task<void> run_call(async::Sender<ToolOutput> tx, std::string request_id,
                           async::Task<ToolResult<CallToolResult>> result) {
  ToolResult<CallToolResult> outcome = co_await std::move(result);
  (void)tx.try_send(ToolOutput{std::move(request_id), std::move(outcome)});
}

// Forwards notifications until the stream ends or the channel refuses one. The id is copied for
// each item, since the loop needs it again, whereas run_call can move its own.
async::Task<void> pump_notifications(async::Sender<ToolOutput> tx, std::string request_id,
                                     extension_manager::NotificationStream stream) {
  while (true) {
    std::optional<mcp::Notification> n = co_await stream.next();
    if (!n) {
      break;
    }
    if (!tx.try_send(ToolOutput{request_id, std::move(*n)})) {
      break;
    }
  }
}

// Same pattern as pump_notifications, for the questions an extension raises under this call. It
// ends when the question channel closes, which RunningCalls::stop brings about, or when the output
// channel refuses an item.
async::Task<void> pump_elicitations(async::Sender<ToolOutput> tx, std::string request_id,
                                    async::Receiver<Message> messages) {
  while (true) {
    auto m = co_await messages.receive();
    if (!m || !tx.try_send(ToolOutput{request_id, std::move(*m)})) {
      break;
    }
  }
}


// Stops the round's calls once, at the latest when the round's frame goes.
class RunningCalls {
public:
  // Only references are kept, so the object has to be declared after the vectors and the
  // cancellation source it names. Locals are destroyed in reverse order, so its destructor then
  // still finds them alive. It also sees tasks and channels added after its construction.
  RunningCalls(async::CancellationSource& cancel, std::vector<async::TaskHandle>& tasks,
               std::vector<std::string>& question_channels, Agent& agent, const std::string& session_id)
      : cancel_(cancel), tasks_(tasks), question_channels_(question_channels), agent_(agent), session_id_(session_id) {}
  RunningCalls(const RunningCalls&) = delete;
  RunningCalls& operator=(const RunningCalls&) = delete;
  ~RunningCalls() { stop(); }

  void stop() {
    if (stopped_) {
      return;
    }
    // Set before the work starts, so the destructor's call does nothing after the explicit stop at
    // the end of a round.
    stopped_ = true;
    cancel_.cancel();
    for (auto& task : tasks_) {
      task.cancel();
    }
    for (const auto& id : question_channels_) {
      agent_.elicitations()->close_tool_call_channel(session_id_, id);
    }
  }

private:
  async::CancellationSource& cancel_;
  std::vector<async::TaskHandle>& tasks_;
  std::vector<std::string>& question_channels_;
  Agent& agent_;
  const std::string& session_id_;
  bool stopped_ = false;
};

// The agent's hooks, keeping the agent alive as long as they are used.
std::shared_ptr<AgentHooks> hooks_of(const std::shared_ptr<Agent>& agent) {
  // The aliasing constructor shares ownership of the agent while pointing at its hooks, so no
  // separate owner for the hooks is needed. An agent without hooks gives a null pointer.
  return agent->hooks() ? std::shared_ptr<AgentHooks>(agent, agent->hooks()) : nullptr;
}

// Adapts an extension's outcome to the conversation's result type, so that complete_tool_call
// receives the same kind of task as for the agent's own tool. A failed call becomes an ErrorData,
// and a successful one can still fail in to_tool_result.
async::Task<ToolResult<CallToolResult>> converted(async::Task<ToolCallOutcome> result) {
  ToolCallOutcome outcome = co_await std::move(result);
  co_return outcome ? to_tool_result(*outcome) : ToolResult<CallToolResult>(std::unexpected(to_error_data(outcome.error())));
}

// Builds the announced and stored form of a request. A request that failed to parse gets a
// placeholder call with empty arguments and loses its metadata, so the message still holds a
// well-formed call. Only the copy changes: the caller's request keeps its parse error, which
// finish later puts in the response.
Message request_message(const ToolRequest& request) {
  ToolRequest copy = request;
  if (!copy.tool_call) {
    conversation::CallToolRequestParams placeholder;
    placeholder.name = "unparseable_tool_call";
    placeholder.arguments = conversation::Json::object();
    copy.tool_call = std::move(placeholder);
    copy.metadata.reset();
    copy.tool_meta.reset();
  }
  return Message::assistant().with_generated_id().with_content(std::move(copy));
}

Message response_message() { return Message::user().with_generated_id(); }

void add_response(Message& message, const std::string& id, ToolResult<CallToolResult> result,
                  std::optional<conversation::Json> metadata) {
  // The first answer for an id wins. In chat mode, for example, an unparsed request already has
  // the chat text when finish tries to add its parse error, and the error is dropped.
  if (conversation::tool_response_ids(message.content).contains(id)) {
    return;
  }
  conversation::ToolResponse response{id, std::move(result), std::move(metadata)};
  message.content.emplace_back(std::move(response));
}

// Messages without an id get one just before they leave. Announced requests already carry one from
// request_message, while the confirmation prompt is built without one and receives it here.
async::Task<Result<void>> emit(const ReplySink& out, AgentEvent event) {
  if (auto* m = std::get_if<MessageEvent>(&event); m && !m->message.id) {
    m->message = std::move(m->message).ensure_id();
  }
  co_await out.yield(std::move(event));
  co_return Result<void>{};
}

// Finds the inspector by name and then checks its type, so one named "permission" but of another
// class counts as absent and yields null. The pointer is not owning; the agent's inspector list
// keeps the object.
permission::PermissionInspector* permission_inspector(const Agent& agent) {
  for (const auto& inspector : agent.inspectors()) {
    if (inspector->name() == "permission") {
      return dynamic_cast<permission::PermissionInspector*>(inspector.get());
    }
  }
  return nullptr;
}

// Stores only the lasting answers: AlwaysAllow as AlwaysAllow and AlwaysDeny as NeverAllow.
// AllowOnce and the other answers leave the store untouched. A failed write is logged and the
// round goes on, because the answer still applies to the present call.
void remember_decision(const Agent& agent, const ToolRequest& request, Permission permission) {
  auto* inspector = permission_inspector(agent);
  if (!inspector || !request.tool_call) {
    return;
  }
  std::optional<permission::PermissionLevel> level;
  if (permission == Permission::AlwaysAllow) {
    level = permission::PermissionLevel::AlwaysAllow;
  } else if (permission == Permission::AlwaysDeny) {
    level = permission::PermissionLevel::NeverAllow;
  }
  if (!level) {
    return;
  }
  if (auto r = inspector->permission_store()->update_permission(permission::kUserCategory, request.tool_call->name,
                                                                *level);
      !r) {
    log::warn(kToolRoundTarget, "Failed to store tool permission", {{"tool", request.tool_call->name}});
  }
}

}  // namespace

// Converts by wrapping the value in a success envelope, {"status": "success", "value": ...}, and
// running it through the conversation's own decoder, so the fields need no second mapping here. A
// value the decoder rejects becomes an internal error for that call rather than a failure of the
// round.
ToolResult<CallToolResult> to_tool_result(const mcp::CallToolResult& result) {
  conversation::Json wrapped = conversation::Json::object();
  wrapped["status"] = "success";
  wrapped["value"] = result.to_value();
  auto decoded = conversation::deserialize_tool_result(json::Node(wrapped));
  if (!decoded) {
    ErrorData e;
    e.code = conversation::kInternalError;
    e.message = "Failed to read tool result: " + decoded.error().message();
    return std::unexpected(std::move(e));
  }
  return std::move(*decoded);
}

// Looks for metadata of the form {"platform_notification": {"method": "x", "params": {...}}}. A
// missing or wrongly typed object or method gives nullopt, while params may be absent and is
// copied as it is.
std::optional<mcp::Notification> platform_notification_in(const std::optional<mcp::Value>& meta) {
  if (!meta || !meta->is_object()) {
    return std::nullopt;
  }
  auto it = meta->find("platform_notification");
  if (it == meta->end() || !it->is_object()) {
    return std::nullopt;
  }
  auto method = it->find("method");
  if (method == it->end() || !method->is_string()) {
    return std::nullopt;
  }
  mcp::Notification n;
  n.method = method->get<std::string>();
  if (auto params = it->find("params"); params != it->end()) {
    n.params = *params;
  }
  return n;
}

// The input is taken by value so the coroutine frame owns it across suspensions; the sink is a
// reference and must outlive the task. Cancellation is reported through outcome.cancelled with the
// messages gathered so far, whereas a closed confirmation channel makes the whole round return an
// error.
async::Task<Result<ToolRoundOutcome>> run_tool_round(const ReplySink& out, ToolRoundInput in) {
  Agent& agent = *in.agent;
  ToolRoundOutcome outcome;
  std::vector<Message> requests;
  std::vector<Message> responses(in.requests.size(), Message{});
  // Maps a request id to its position, which is shared by in.requests, requests and responses.
  // Outputs that arrive in any order find their response slot through it; emplace keeps the first
  // position if an id repeats.
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < in.requests.size(); ++i) {
    requests.push_back(request_message(in.requests[i]));
    responses[i] = response_message();
    index.emplace(in.requests[i].id, i);
  }
  // Each call is announced before anything else of it (its confirmation, its live
  // output): a front end learns of a call's output only under a call it already shows.
  for (const auto& request : requests) {
    MessageEvent announced{request};
    co_await emit(out, std::move(announced));
  }
  // Moves the messages out, so it may run only once on a path and must come after the last
  // add_response. Two requests give request 0, response 0, request 1, response 1. Unparsed
  // requests get their error here, because the approval and dispatch loops skip them.
  auto finish = [&]() {
    for (std::size_t i = 0; i < in.requests.size(); ++i) {
      const auto& request = in.requests[i];
      if (!request.tool_call) {
        log::error(kToolRoundTarget, fmt::format("Tool call could not be parsed: {}",
                                        conversation::error_data_text(request.tool_call.error())));
        add_response(responses[i], request.id, std::unexpected(request.tool_call.error()), request.metadata);
      }
      outcome.messages.push_back(std::move(requests[i]));
      outcome.messages.push_back(std::move(responses[i]));
    }
  };

  if (in.mode == provider::TovanMode::Chat) {
    for (std::size_t i = 0; i < in.requests.size(); ++i) {
      add_response(responses[i], in.requests[i].id, text_result(kChatModeText), in.requests[i].metadata);
    }
    finish();
    co_return outcome;
  }

  ExtensionChangeSave extension_change(in.requests);
  PermissionCheckResult partition;
  std::vector<permission::InspectionResult> results;
  // Every inspector sees the batch (the repetition monitor counts it); without the
  // permission inspector every request waits for the user.
  results = co_await inspect_tools(agent.inspectors(), in.session_id, in.requests, in.conversation, in.mode);
  // The results are kept even when this inspector is absent, since the prompt lookup and the
  // decision log below still read them.
  if (permission_inspector(agent)) {
    partition = apply_inspection_results(in.requests, results);
  } else {
    partition.needs_approval = in.requests;
  }
  for (const auto& request : partition.denied) {
    add_response(responses[index.at(request.id)], request.id, declined_result(), request.metadata);
  }

  // Calls dispatched now (approved) or after the user's answer.
  std::vector<ToolRequest> to_run = partition.approved;
  for (const auto& request : partition.needs_approval) {
    if (!request.tool_call) {
      continue;
    }
    std::optional<std::string> prompt;
    // Only the first result for this request is considered. If it doesn't ask for approval, the
    // confirmation goes out without a prompt text.
    for (const auto& r : results) {
      if (r.tool_request_id == request.id) {
        if (r.action.kind == permission::InspectionAction::Kind::RequireApproval) {
          prompt = r.action.message;
        }
        break;
      }
    }
    // Registered before the question is sent, so an answer that comes back at once already has a
    // waiter. Questions are put one at a time: the next is sent only after this one is answered.
    auto wait = agent.coordinator()->router()->register_wait(in.session_id, request.id);
    conversation::ToolConfirmation confirmation;
    confirmation.id = request.id;
    confirmation.tool_name = request.tool_call->name;
    confirmation.arguments = request.tool_call->arguments.value_or(conversation::Json::object());
    confirmation.prompt = prompt;
    auto ask = Message::assistant().with_content(conversation::ActionRequired{std::move(confirmation)});
    AgentEvent ask_event = MessageEvent{std::move(ask)};
    co_await emit(out, std::move(ask_event));

    auto receive = wait.receive();
    auto answer = co_await async::first_of(in.cancel, std::move(receive));
    if (std::holds_alternative<async::Cancelled>(answer)) {
      // No call has been started at this point, not even an approved one, so there is nothing to
      // stop. Denials already recorded stay in the outcome, and requests without an answer keep an
      // empty response message.
      outcome.cancelled = true;
      finish();
      co_return outcome;
    }
    auto& received = std::get<1>(answer);
    if (!received) {
      co_return std::unexpected(Error(fmt::format("Confirmation channel closed for request {}", request.id)));
    }
    Permission permission = received->permission;
    tool_pipeline::log_security_decision(results, request.id, permission);
    remember_decision(agent, request, permission);
    if (permission == Permission::AlwaysAllow || permission == Permission::AllowOnce) {
      to_run.push_back(request);
    } else {
      add_response(responses[index.at(request.id)], request.id, declined_result(), request.metadata);
    }
  }

  // Every approved call runs at once; their outputs arrive through one channel in the
  // order they become ready.
  auto executor = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = async::make_unbounded_channel<ToolOutput>();
  // Dispatched calls get this source's token, so RunningCalls can cancel them even when the round
  // ends without in.cancel being triggered.
  async::CancellationSource turn_cancel(in.cancel);
  std::vector<async::TaskHandle> tasks;
  std::vector<std::string> question_channels;
  // Also when the reply is dropped while this round waits (its frame then unwinds from
  // the wait): the calls stop, and an extension's question waiting for an answer ends.
  RunningCalls calls{turn_cancel, tasks, question_channels, agent, in.session_id};
  // Counts only calls whose outcome is still to come through the channel. With three calls to run,
  // one refused by a policy hook, one for the final output tool and one dispatched to an
  // extension, it reaches 1.
  std::size_t running = 0;
  for (const auto& request : to_run) {
    if (!request.tool_call) {
      continue;
    }
    const bool capture = gen_ai_telemetry::capture_message_content_enabled();
    log::Span span = open_dispatch_span(in.log_context, in.session_id, request, capture);
    const std::string& tool_name = request.tool_call->name;
    const auto& arguments = request.tool_call->arguments;
    std::filesystem::path working_dir = in.working_dir.value_or(std::filesystem::path("."));
    auto kind = tool_kind(tool_name);
    // Every call ends in the agent's completion step; a refused one tells no hook.
    auto completion = [&](std::shared_ptr<AgentHooks> hooks) {
      return ToolCallCompletion{span,         capture,       request.id,          tool_name, arguments,
                                kind,         in.session_id, working_dir.string(), std::move(hooks)};
    };
    agent.record_touched_paths(touched_paths(arguments, working_dir));
    ToolCallSubject call{in.session_id, working_dir.string(), request.id, tool_name, arguments};
    // A refused call never starts: nothing of its completion step runs.
    if (auto refused = co_await run_policy_hooks(hooks_of(in.agent), std::move(call), span)) {
      add_response(responses[index.at(request.id)], request.id, std::unexpected(std::move(*refused)),
                   request.metadata);
      continue;
    }
    // Stays empty for tools that are neither shell nor read, and for those lacking a matching
    // string argument; the hook below is then not emitted.
    std::optional<std::string> subject;
    HookEvent before = HookEvent::BeforeShellExecution;
    if (kind == ToolKind::Shell) {
      subject = first_string_argument(arguments, {"command"});
    } else if (kind == ToolKind::Read) {
      subject = first_string_argument(arguments, {"path", "file", "file_path"});
      before = HookEvent::BeforeReadFile;
    }
    if (subject && agent.has_hooks(before)) {
      auto context = HookContext::make(before, in.session_id);
      context.matcher_context = *subject;
      context.tool_name = tool_name;
      context.tool_input = arguments;
      context.working_dir = working_dir.string();
      co_await agent.hooks()->emit(std::move(context));
    }
    if (tool_name == tool_pipeline::kFinalOutputToolName) {
      // The agent answers its own tool; nothing goes to the extensions.
      auto answered = ready_outcome(agent.final_output().call(*request.tool_call));
      auto completed = co_await Agent::complete_tool_call(std::move(answered), completion(hooks_of(in.agent)));
      add_response(responses[index.at(request.id)], request.id, std::move(completed), request.metadata);
      continue;
    }
    mcp::CallToolParams params;
    params.name = request.tool_call->name;
    params.arguments = request.tool_call->arguments;
    extension_manager::ToolInvocationContext context;
    context.session_id = in.session_id;
    context.working_dir = in.working_dir;
    context.tool_call_request_id = request.id;
    // Open before the call starts: the extension may ask its question at once.
    auto questions = agent.elicitations()->open_tool_call_channel(in.session_id, request.id);
    // Recorded before the dispatch is awaited: if the frame is dropped during that wait, stop()
    // still closes the channel. A failed dispatch leaves its id here too, and the channel is
    // closed with the rest.
    question_channels.push_back(request.id);
    auto dispatched = co_await dispatch_to_extension(*agent.extensions(), std::move(params), std::move(context),
                                                     turn_cancel.token(), span);
    if (!dispatched) {
      // The flag means the call failed. No task was spawned, so the failure is completed and
      // answered here without touching the running count.
      extension_change.on_outcome(request.id, true);
      auto failure = ready_outcome(std::unexpected(to_error_data(dispatched.error())));
      auto completed = co_await Agent::complete_tool_call(std::move(failure), completion(hooks_of(in.agent)));
      add_response(responses[index.at(request.id)], request.id, std::move(completed), request.metadata);
      continue;
    }
    // Must match the single outcome run_call sends: the loop below takes one off for each outcome
    // and would otherwise end early or keep waiting.
    ++running;
    auto wrapped = Agent::complete_tool_call(converted(std::move(dispatched->result)), completion(hooks_of(in.agent)));
    tasks.push_back(async::spawn(executor, run_call(tx, request.id, std::move(wrapped)), "tool call"));
    tasks.push_back(async::spawn(
        executor, pump_notifications(tx, request.id, std::move(dispatched->notifications)), "tool notifications"));
    tasks.push_back(async::spawn(executor, pump_elicitations(tx, request.id, std::move(questions)), "tool questions"));
  }

  // The loop ends with the last outcome, not with the pumps, which may still be open; calls.stop()
  // ends those. Outputs produced while later calls were being dispatched wait in the unbounded
  // channel until they are read here.
  while (running > 0) {
    auto receive = rx.receive();
    auto next = co_await async::first_of(in.cancel, std::move(receive));
    if (std::holds_alternative<async::Cancelled>(next)) {
      outcome.cancelled = true;
      break;
    }
    auto& received = std::get<1>(next);
    if (!received) {
      break;
    }
    ToolOutput output = std::move(*received);
    if (auto* n = std::get_if<mcp::Notification>(&output.item)) {
      AgentEvent event = McpNotification{output.request_id, std::move(*n)};
      co_await emit(out, std::move(event));
      continue;
    }
    if (auto* question = std::get_if<Message>(&output.item)) {
      Message asked = std::move(*question);
      // The question is stored first, and the stored message is the one emitted, so the front end
      // sees what the session holds.
      Message stored = co_await store_elicitation_message(agent, in.session_id, std::move(asked));
      AgentEvent event = MessageEvent{std::move(stored)};
      co_await emit(out, std::move(event));
      continue;
    }
    --running;
    auto& result = std::get<ToolResult<CallToolResult>>(output.item);
    // Read before the result is moved into the response below. A failed call has no metadata to
    // look at and goes straight on to its response.
    if (auto platform = result ? platform_notification_in(result->meta) : std::nullopt) {
      AgentEvent event = McpNotification{output.request_id, std::move(*platform)};
      co_await emit(out, std::move(event));
    }
    std::size_t i = index.at(output.request_id);
    const auto& request = in.requests[i];
    // Failure here means the call returned no result at all; a result that merely has is_error set
    // counts as having come through.
    extension_change.on_outcome(request.id, !result.has_value());
    add_response(responses[i], request.id, std::move(result), request.metadata);
  }
  // Calls still running after a cancellation are stopped; their requests keep no
  // response and the conversation repair answers them before the next request.
  calls.stop();
  co_await extension_change.finish(agent, in.session_id);
  finish();
  co_return outcome;
}

}  // namespace tovan::agent
