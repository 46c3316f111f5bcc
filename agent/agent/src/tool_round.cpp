/*
 * Takes a batch of tool requests from the model to the messages that answer them. run_tool_round
 * builds a ToolRound, whose steps share two lists: inspection fills the approved and the
 * needs-approval list, and the user's answers move requests from the second to the first. Approved
 * calls are started through ToolCallBatch, and their outputs are shown or turned into answers as
 * they arrive. Answers meet in one response message per request, found by request id, and finish
 * moves these out, so it has to be the last step.
 */
#include "tool_round.hpp"

#include <map>
#include <variant>

#include <fmt/format.h>

#include <tovan/agent/log_target.hpp>
#include <tovan/agent/tool_call_result.hpp>
#include <tovan/agent/tool_call_run.hpp>
#include <tovan/agent/tool_dispatch.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/agent/tool_post_events.hpp>
#include <tovan/agent/tool_permission_check.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/conversation/json.hpp>
#include <tovan/conversation/mcp_content_decoding.hpp>
#include <tovan/conversation/sanitize.hpp>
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
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

using conversation::CallToolResult;
using conversation::ErrorData;
using conversation::Permission;
using conversation::ToolRequest;
using conversation::ToolResult;

// Every call the agent dispatches runs under its own span, closed with its outcome.
log::Span open_dispatch_span(const log::Context& parent, const std::string& session_id, const ToolRequest& request,
                             bool capture) {
  // The request must have parsed, because its tool_call is dereferenced here; run_approved checks
  // that first. Fields opened as log::empty have no value yet: the input and arguments are filled
  // just below if capture is on, the output and error type when the call completes.
  auto span = TOVAN_SPAN_IN(parent, log::Level::info, kLogTarget, "dispatch_tool_call", {"input", log::empty},
                            {"output", log::empty}, {"session.id", session_id}, {"gen_ai.conversation.id", session_id},
                            {"gen_ai.operation.name", "execute_tool"}, {"gen_ai.tool.name", request.tool_call->name},
                            {"gen_ai.tool.call.id", request.id}, {"gen_ai.tool.call.arguments", log::empty},
                            {"gen_ai.tool.call.result", log::empty}, {"error.type", log::empty});
  if (span.is_enabled() && capture) {
    const auto& arguments = request.tool_call->arguments;
    conversation::Json input = conversation::Json::object();
    input["tool"] = request.tool_call->name;
    input["arguments"] = arguments.value_or(conversation::Json());
    span.record({{"input", conversation::compact_json(input)},
                 {"gen_ai.tool.call.arguments",
                  conversation::compact_json(arguments.value_or(conversation::Json::object()))}});
  }
  return span;
}

ToolResult<CallToolResult> text_result(std::string_view text) {
  CallToolResult r;
  r.content.push_back(conversation::TextContent{std::string(text), std::nullopt, std::nullopt});
  return r;
}

// The agent's hooks, keeping the agent alive as long as they are used.
std::shared_ptr<AgentHooks> hooks_of(const std::shared_ptr<Agent>& agent) {
  // The aliasing constructor shares the agent's reference count while pointing at its hooks, so
  // releasing this pointer never deletes the hooks on their own.
  return agent->hooks() ? std::shared_ptr<AgentHooks>(agent, agent->hooks()) : nullptr;
}

// Builds the message that shows the request in the conversation. An unparsed request holds an
// error where the call should be, so its copy gets a placeholder call with empty arguments. The id
// is kept, which lets the response pair with it, and the original keeps the error that finish
// reports.
conversation::Message request_message(const ToolRequest& request) {
  ToolRequest copy = request;
  if (!copy.tool_call) {
    conversation::CallToolRequestParams placeholder;
    placeholder.name = "unparseable_tool_call";
    placeholder.arguments = conversation::Json::object();
    copy.tool_call = std::move(placeholder);
    copy.metadata.reset();
    copy.tool_meta.reset();
  }
  return conversation::Message::assistant().with_generated_id().with_content(std::move(copy));
}

conversation::Message response_message() { return conversation::Message::user().with_generated_id(); }

void add_response(conversation::Message& message, const std::string& id, ToolResult<CallToolResult> result,
                  std::optional<conversation::Json> metadata) {
  // The first answer to an id wins and later ones are dropped. finish depends on this: it offers
  // the parse error for each unparsed request, even one that was already declined or answered in
  // chat mode.
  if (conversation::tool_response_ids(message.content).contains(id)) {
    return;
  }
  conversation::ToolResponse response{id, std::move(result), std::move(metadata)};
  message.content.emplace_back(std::move(response));
}

async::Task<Result<void>> emit(const reply_stream::ReplySink& out, reply_stream::AgentEvent event) {
  // A message gets an id before it leaves if it has none, as with the confirmation question, which
  // is built without a generated one.
  if (auto* m = std::get_if<reply_stream::MessageEvent>(&event); m && !m->message.id) {
    m->message = std::move(m->message).ensure_id();
  }
  co_await out.yield(std::move(event));
  co_return Result<void>{};
}

// Returns null both when no inspector has that name and when the one that has it is of another
// type. inspect relies on null to send the whole batch to the user. The agent keeps ownership of
// the inspector.
permission::PermissionInspector* permission_inspector(const Agent& agent) {
  for (const auto& inspector : agent.inspectors()) {
    if (inspector->name() == "permission") {
      return dynamic_cast<permission::PermissionInspector*>(inspector.get());
    }
  }
  return nullptr;
}

void remember_decision(const Agent& agent, const ToolRequest& request, Permission permission) {
  auto* inspector = permission_inspector(agent);
  if (!inspector || !request.tool_call) {
    return;
  }
  // Just the two lasting answers set a level; with AllowOnce it stays empty and the store is not
  // touched. The level is saved under the tool's name, not under this request or its arguments.
  std::optional<permission::PermissionLevel> level;
  if (permission == Permission::AlwaysAllow) {
    level = permission::PermissionLevel::AlwaysAllow;
  } else if (permission == Permission::AlwaysDeny) {
    level = permission::PermissionLevel::NeverAllow;
  }
  if (!level) {
    return;
  }
  // A failed save is only logged, since the user's answer still applies to the current call.
  if (auto r = inspector->permission_store()->update_permission(permission::kUserCategory, request.tool_call->name,
                                                                *level);
      !r) {
    log::warn(kLogTarget, "Failed to store tool permission", {{"tool", request.tool_call->name}});
  }
}

}  // namespace

// Converts a protocol result into the conversation's form. Content that cannot be decoded turns
// the whole result into an error, so no partial result is passed on. A tool's own is_error is
// copied and the result stays a value; complete_tool_call later counts it as failed.
ToolResult<CallToolResult> to_tool_result(const mcp::CallToolResult& result) {
  auto content = conversation::decode_mcp_content_list(json::Node(result.content));
  if (!content) {
    ErrorData e;
    e.code = conversation::kInternalError;
    e.message = "Failed to read tool result: " + content.error().message();
    return std::unexpected(std::move(e));
  }
  CallToolResult converted;
  converted.content = std::move(*content);
  converted.structured_content = result.structured_content;
  converted.is_error = result.is_error;
  converted.meta = result.meta;
  ToolResult<CallToolResult> out = std::move(converted);
  conversation::sanitize_content_text(out);
  return out;
}

// Reads a notification that a tool has placed in its result metadata, for example
// {"platform_notification": {"method": "x", "params": {}}}. The method must be a string, params
// may be absent, and anything of another shape gives nullopt instead of an error.
std::optional<mcp::Notification> platform_notification_in(const std::optional<Json>& meta) {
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

namespace {

// One round from its requests to its messages. The steps run in this order: announce,
// answer them all in chat mode or inspect them, ask the user about the ones that need it,
// run the approved ones side by side, then pair each request with its response.
class ToolRound {
public:
  // The agent in the input must not be null, as agent_ is bound to it here. Requests, request
  // messages and response messages share one position, which index_ maps from the request id.
  ToolRound(const reply_stream::ReplySink& out, ToolRoundInput in) : out_(out), in_(std::move(in)), agent_(*in_.agent) {
    for (std::size_t i = 0; i < in_.requests.size(); ++i) {
      requests_.push_back(request_message(in_.requests[i]));
      responses_.push_back(response_message());
      index_.emplace(in_.requests[i].id, i);
    }
  }

  async::Task<Result<ToolRoundOutcome>> run() {
    co_await announce();
    if (in_.mode == provider::TovanMode::Chat) {
      for (const auto& request : in_.requests) {
        answer(request, text_result(kChatModeText));
      }
      co_return finish();
    }
    co_await inspect();
    TOVAN_CO_TRY_VOID(co_await ask_for_approval());
    // A cancelled wait skips all running, even of calls approved earlier, but still goes through
    // finish, so answers already given are returned.
    if (!outcome_.cancelled) {
      co_await run_approved();
    }
    co_return finish();
  }

private:
  // Each call is announced before anything else of it (its confirmation, its live
  // output): a front end learns of a call's output only under a call it already shows.
  async::Task<void> announce() {
    for (const auto& request : requests_) {
      reply_stream::AgentEvent announced = reply_stream::MessageEvent{request};
      co_await emit(out_, std::move(announced));
    }
  }

  // Every inspector sees the batch (the repetition monitor counts it); without the
  // permission inspector every request waits for the user.
  async::Task<void> inspect() {
    inspections_ = co_await inspect_tools(agent_.inspectors(), in_.session_id, in_.requests, in_.conversation, in_.mode);
    PermissionCheckResult partition;
    if (permission_inspector(agent_)) {
      partition = apply_inspection_results(in_.requests, inspections_);
    } else {
      partition.needs_approval = in_.requests;
    }
    // Denied requests get their answer now because no later step looks at them again.
    for (const auto& request : partition.denied) {
      answer(request, tool_pipeline::declined_tool_result());
    }
    approved_ = std::move(partition.approved);
    needs_approval_ = std::move(partition.needs_approval);
  }

  // One confirmation at a time, in answer order; a cancelled wait ends the round.
  async::Task<Result<void>> ask_for_approval() {
    for (const auto& request : needs_approval_) {
      // There is no call to show the user for an unparsed request; finish answers it with its
      // parse error.
      if (!request.tool_call) {
        continue;
      }
      // The wait is registered before the question goes out, so a reply that comes at once already
      // has a receiver.
      auto wait = agent_.coordinator()->router()->register_wait(in_.session_id, request.id);
      reply_stream::AgentEvent ask_event = reply_stream::MessageEvent{confirmation_request(request)};
      co_await emit(out_, std::move(ask_event));
      auto receive = wait.receive();
      auto answered = co_await async::first_of(in_.cancel, std::move(receive));
      if (std::holds_alternative<async::Cancelled>(answered)) {
        outcome_.cancelled = true;
        co_return Result<void>{};
      }
      auto& received = std::get<1>(answered);
      if (!received) {
        // A closed channel is reported as an error of the round, not taken as a refusal, since the
        // user gave no answer.
        co_return std::unexpected(Error(fmt::format("Confirmation channel closed for request {}", request.id)));
      }
      Permission permission = received->permission;
      tool_pipeline::log_security_decision(inspections_, request.id, permission);
      remember_decision(agent_, request, permission);
      // Only the two allowing answers lead to a run; every other permission value is answered as
      // declined.
      if (permission == Permission::AlwaysAllow || permission == Permission::AllowOnce) {
        approved_.push_back(request);
      } else {
        answer(request, tool_pipeline::declined_tool_result());
      }
    }
    co_return Result<void>{};
  }

  conversation::Message confirmation_request(const ToolRequest& request) const {
    conversation::ToolConfirmation confirmation;
    // This is the id the wait was registered under, so the reply can be matched to the waiting
    // request.
    confirmation.id = request.id;
    confirmation.tool_name = request.tool_call->name;
    confirmation.arguments = request.tool_call->arguments.value_or(conversation::Json::object());
    for (const auto& r : inspections_) {
      if (r.tool_request_id == request.id) {
        if (r.action.kind == permission::InspectionAction::Kind::RequireApproval) {
          confirmation.prompt = r.action.message;
        }
        break;
      }
    }
    return conversation::Message::assistant().with_content(conversation::ActionRequired{std::move(confirmation)});
  }

  // Every approved call runs at once; their outputs arrive in the order they become ready.
  async::Task<void> run_approved() {
    auto executor = co_await boost::asio::this_coro::executor;
    std::string working_dir = in_.working_dir.value_or(std::filesystem::path(".")).string();
    ToolCallBatch calls(in_.agent, hooks_of(in_.agent), in_.session_id, std::move(working_dir), in_.cancel, executor);
    ExtensionChangeSave extension_change(in_.requests);
    // start awaits the hooks and the dispatch of one call before the loop goes on to the next. The
    // result is then read on a task of its own, which is how the calls overlap. Unparsed requests
    // are skipped, as both the span and start need a parsed call.
    for (const auto& request : approved_) {
      if (request.tool_call) {
        log::Span span = open_dispatch_span(in_.log_context, in_.session_id, request,
                                            gen_ai_telemetry::capture_message_content_enabled());
        co_await calls.start(request, std::move(span));
      }
    }
    while (auto output = co_await calls.next(in_.cancel)) {
      co_await take(std::move(*output), extension_change);
    }
    // next returns nothing when all calls have ended and also when it was cancelled, so the token
    // is asked which of the two it was.
    outcome_.cancelled = in_.cancel.is_cancelled();
    // Calls still running after a cancellation are stopped; their requests keep no
    // response and the conversation repair answers them before the next request.
    calls.stop();
    co_await extension_change.finish(agent_, in_.session_id);
  }

  // Sorts one output by its kind. Notifications and questions are passed to the front end and
  // leave the call open; a result is recorded as the answer to its request.
  async::Task<void> take(ToolCallOutput output, ExtensionChangeSave& extension_change) {
    if (auto* n = std::get_if<mcp::Notification>(&output.item)) {
      reply_stream::AgentEvent event = reply_stream::McpNotification{output.request_id, std::move(*n)};
      co_await emit(out_, std::move(event));
      co_return;
    }
    if (auto* question = std::get_if<conversation::Message>(&output.item)) {
      conversation::Message asked = std::move(*question);
      // The question is stored first, and the stored message is the one shown.
      conversation::Message stored = co_await store_elicitation_message(agent_, in_.session_id, std::move(asked));
      reply_stream::AgentEvent event = reply_stream::MessageEvent{std::move(stored)};
      co_await emit(out_, std::move(event));
      co_return;
    }
    auto& result = std::get<ToolResult<CallToolResult>>(output.item);
    // The embedded notification has to be sent before answer is called, because answer moves the
    // result and its metadata away.
    if (auto platform = result ? platform_notification_in(result->meta) : std::nullopt) {
      reply_stream::AgentEvent event = reply_stream::McpNotification{output.request_id, std::move(*platform)};
      co_await emit(out_, std::move(event));
    }
    const auto& request = in_.requests[index_.at(output.request_id)];
    // The flag is true only when there is no result at all. A result with is_error set counts as
    // delivered here, unlike in complete_tool_call.
    extension_change.on_outcome(request.id, !result.has_value());
    answer(request, std::move(result));
  }

  void answer(const ToolRequest& request, ToolResult<CallToolResult> result) {
    // The request's metadata is copied onto its response. The id must belong to this batch, since
    // at() throws for an unknown one.
    add_response(responses_[index_.at(request.id)], request.id, std::move(result), request.metadata);
  }

  // A request that could not be parsed is answered with its parse error; then each
  // request message is followed by its response message.
  ToolRoundOutcome finish() {
    for (std::size_t i = 0; i < in_.requests.size(); ++i) {
      const auto& request = in_.requests[i];
      if (!request.tool_call) {
        log::error(kLogTarget, fmt::format("Tool call could not be parsed: {}",
                                                 conversation::error_data_text(request.tool_call.error())));
        answer(request, std::unexpected(request.tool_call.error()));
      }
      // Two requests a and b give four messages: request a, response a, request b, response b. The
      // messages are moved out, so finish can run only once per round.
      outcome_.messages.push_back(std::move(requests_[i]));
      outcome_.messages.push_back(std::move(responses_[i]));
    }
    // A member is not moved implicitly on return, so without std::move the outcome would be
    // copied.
    return std::move(outcome_);
  }

  const reply_stream::ReplySink& out_;
  // Must stay declared before agent_, which refers into it: members are initialised in declaration
  // order.
  ToolRoundInput in_;
  Agent& agent_;
  std::vector<conversation::Message> requests_;   // one request message per request, in answer order
  std::vector<conversation::Message> responses_;  // the response message of the request at the same place
  std::map<std::string, std::size_t> index_;  // request id to its place
  std::vector<permission::InspectionResult> inspections_;  // the inspectors' verdicts, for prompts and the log
  std::vector<ToolRequest> approved_;                      // run without asking, or after the user allowed them
  std::vector<ToolRequest> needs_approval_;                // asked about one by one
  ToolRoundOutcome outcome_;
};

}  // namespace

// The input is taken by value and the round lives in this coroutine's frame, so both last through
// every suspension. The sink is held by reference and must outlive the returned task.
async::Task<Result<ToolRoundOutcome>> run_tool_round(const reply_stream::ReplySink& out, ToolRoundInput in) {
  ToolRound round(out, std::move(in));
  co_return co_await round.run();
}

}  // namespace tovan::agent
