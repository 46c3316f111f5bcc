/*
 * Gives an answer to the tool calls still pending in the current turn, so that they don't stay
 * open. The pending calls are scanned, given a result one by one, and collected as tool responses
 * in a single user message, which is emitted and then appended through the returned step. A
 * well-formed, advertised call that gets this far outside chat mode is reported as unavailable, so
 * an operation that executes real tools has to answer its calls before this one runs.
 */
#include "tovan/agent_state_machine/ops_unknown_tool.hpp"

#include <fmt/format.h>

#include <tovan/agent_state_machine/pending_tool_calls.hpp>
#include <tovan/agent_state_machine/tool_call_hooks.hpp>
#include <tovan/conversation/sanitize.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/tool_pipeline/final_output_tool.hpp>
#include <tovan/tool_pipeline/stored_recipe_response.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Message;

bool recipe_declares_response(const sm::Session& session) {
  return session.recipe && tool_pipeline::stored_recipe_response(*session.recipe).has_value();
}

}  // namespace

std::string tool_not_available_text(std::string_view tool_name) {
  return fmt::format("Tool '{}' is not available.", tool_name);
}

async::Task<sm::StepResult> UnknownToolOperation::run(const sm::Session& session,
                                                      const sm::Conversation& conversation,
                                                      const sm::StepContext& context) {
  const bool has_response = recipe_declares_response(session);
  TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
  auto pending = scan_pending_tool_calls(turn);
  if (has_response) {
    // The recipe operation answers its own tool.
    std::erase_if(pending, [&](const PendingToolCall& call) {
      // Applies to the advertised case alone. A final output call that the model made without
      // being offered the tool stays in the list and is answered below as not available.
      return call.is_run() && call.tool_name() == tool_pipeline::kFinalOutputToolName &&
             was_tool_advertised(turn, call);
    });
  }
  // Returning no step here avoids emitting a user message without content.
  if (pending.empty()) {
    co_return std::nullopt;
  }

  conversation::Message response = conversation::Message::user();
  for (const auto& call : pending) {
    const auto& request = call.request;
    // A call that could not be parsed has neither name nor arguments, so the span and hooks get
    // "unknown" and an empty optional in their place.
    agent::ToolCallSubject subject{session.id, session.working_dir, request.id,
                            call.invalid() ? std::string("unknown") : std::string(call.tool_name()),
                            request.tool_call ? request.tool_call->arguments : std::nullopt};
    log::Span span = execute_tool_span(log::Context{}, subject);
    ToolOutcome result;
    bool unclaimed = false;
    // The order of these cases matters. was_tool_advertised returns true for an invalid call, so
    // it has to be caught first or it would pass as a normal one. The advertised check precedes
    // the chat mode check, so an invented tool name is reported as such even in chat mode.
    if (const auto* invalid = call.invalid()) {
      result = text_tool_result(invalid_tool_call_text(invalid->text), true);
    } else if (call.is_declined()) {
      result = tool_pipeline::declined_tool_result();
    } else if (!was_tool_advertised(turn, call)) {
      record_error_type(span, kToolNotAvailable);
      result = text_tool_result(tool_not_available_text(subject.tool_name), true);
      unclaimed = true;
    } else if (session.tovan_mode == provider::TovanMode::Chat) {
      result = text_tool_result(kChatModeSkipText, false);
    } else {
      // Hooks run for this last case alone. A denial becomes the call's result and skips both the
      // before and the post hooks; otherwise the two are fired as a matching pair around the
      // result.
      auto denial = co_await agent::run_policy_hooks(hooks_, subject, span);
      if (denial) {
        result = std::unexpected(std::move(*denial));
      } else {
        co_await agent::emit_before_tool_hooks(hooks_, subject);
        if (subject.tool_name == tool_pipeline::kFinalOutputToolName && !has_response) {
          record_error_type(span, kFinalOutputNotDefined);
          // Returned as an error value, unlike the neighbouring case, which is a regular tool
          // result flagged as an error.
          result = std::unexpected(
              conversation::ErrorData{conversation::kInternalError, std::string(kFinalOutputNotDefinedText), std::nullopt});
        } else {
          record_error_type(span, kToolNotAvailable);
          result = text_tool_result(tool_not_available_text(subject.tool_name), true);
          unclaimed = true;
        }
        (void)co_await emit_post_tool_hooks(hooks_, subject, result);
      }
    }
    std::optional<conversation::Json> metadata = request.metadata;
    if (unclaimed) {
      // The marker needs an object to live in. Metadata {"a": 1} keeps its entry and gains the
      // marker, while missing metadata or a non-object such as a string is replaced by a new
      // object.
      if (!metadata || !metadata->is_object()) {
        metadata = conversation::Json::object();
      }
      (*metadata)[std::string(kUnclaimedToolKey)] = true;
    }
    conversation::ToolResponse item{request.id, conversation::sanitized_content_text(std::move(result)),
                                    std::move(metadata)};
    response.content.emplace_back(std::move(item));
  }
  // The message that emit_message hands back is the one appended, so the conversation stores what
  // came out of emission, not the local draft.
  conversation::Message shown = co_await context.emit_message(std::move(response));
  sm::Step step;
  step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
  co_return step;
}

OperationPtr make_unknown_tool_operation(std::shared_ptr<agent::AgentHooks> hooks) {
  return std::make_shared<UnknownToolOperation>(std::move(hooks));
}

}  // namespace tovan::agent_state_machine
