/*
 * Works out which tool requests in a turn still need handling and in what way. The answers already
 * present in the turn are gathered first, then the assistant messages are walked in order and
 * their open requests are listed as Invalid, Declined or Run. Whether the model had been offered
 * the tool is a separate question, answered from the metadata of the message holding the request;
 * collect_pending_tool_calls combines both. The text helpers build the replies for such calls.
 */
#include "tovan/agent_state_machine/pending_tool_calls.hpp"

#include "tovan/agent_state_machine/pending_tool_state.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace tovan::agent_state_machine {
namespace {

using conversation::Message;
using conversation::Permission;
using conversation::ToolRequest;

// Permissions other than these two count as a refusal.
bool allows(Permission permission) {
  return permission == Permission::AlwaysAllow || permission == Permission::AllowOnce;
}

// The disposition of one request, or none when it is not pending.
std::optional<ToolCallDisposition> disposition_of(const ToolRequest& request, const ToolCallAnswers& answers) {
  // Compared with true, so a request without the mark, or with one that isn't boolean, carries on
  // to the checks below.
  if (tool_request_mark(request, kExternalDispatchKey) == true) {
    return std::nullopt;
  }
  if (answers.responded_ids.contains(request.id)) {
    return std::nullopt;
  }
  if (!request.tool_call) {
    return disposition::Invalid{conversation::error_data_text(request.tool_call.error())};
  }
  // An explicit false is needed to get in here; without the mark the request falls through to Run.
  // If no confirmation was ever requested, there is no answer to wait for, so the call is declined
  // at once.
  if (tool_request_mark(request, kExecutableKey) == false) {
    if (!answers.confirmation_requested_ids.contains(request.id)) {
      return disposition::Declined{};
    }
    auto answer = answers.confirmation_responses.find(request.id);
    if (answer == answers.confirmation_responses.end() || allows(answer->second)) {
      // Still waiting, or allowed: listed as Run once the approval lifts the mark.
      return std::nullopt;
    }
    return disposition::Declined{};
  }
  return disposition::Run{};
}

}  // namespace

// The view points into this object's request, so it must not outlive the call. It is empty for a
// request that failed to parse.
std::string_view PendingToolCall::tool_name() const {
  return request.tool_call ? std::string_view(request.tool_call->name) : std::string_view();
}

std::vector<PendingToolCall> scan_pending_tool_calls(std::span<const conversation::Message> turn) {
  // Collected over the whole turn before the walk, because a response comes in a later message
  // than its request.
  const ToolCallAnswers answers = tool_call_answers(turn);
  std::vector<PendingToolCall> out;
  for (const auto& message : turn) {
    if (message.role != conversation::Role::Assistant) {
      continue;
    }
    for (const auto& item : message.content) {
      const auto* request = std::get_if<ToolRequest>(&item);
      if (!request) {
        continue;
      }
      if (auto d = disposition_of(*request, answers)) {
        out.push_back(PendingToolCall{*request, std::move(*d)});
      }
    }
  }
  return out;
}

// Takes the turn that contains the call, as the tool list is read from the message holding the
// request. A message without inference metadata has no list to check against and counts as
// advertised. With inference metadata the check is strict: a missing or malformed list means
// false. For a list of "read" and "write", a call to "delete" gives false.
bool was_tool_advertised(std::span<const conversation::Message> turn, const PendingToolCall& call) {
  if (call.invalid() || !call.request.tool_call) {
    return true;
  }
  auto holder = std::ranges::find_if(turn, [&](const conversation::Message& m) {
    return m.role == conversation::Role::Assistant && conversation::tool_request_ids(m.content).contains(call.request.id);
  });
  if (holder == turn.end()) {
    return false;
  }
  if (!holder->metadata.inference) {
    return true;
  }
  const auto& operations = holder->metadata.operations;
  if (!operations) {
    return false;
  }
  auto llm = operations->find("llm");
  if (llm == operations->end() || !llm->second.is_object()) {
    return false;
  }
  auto tools = llm->second.find("advertised_tools");
  if (tools == llm->second.end() || !tools->is_array()) {
    return false;
  }
  const std::string& name = call.request.tool_call->name;
  return std::ranges::any_of(*tools, [&](const conversation::Json& t) {
    return t.is_string() && t.get_ref<const std::string&>() == name;
  });
}

std::vector<PendingToolCall> collect_pending_tool_calls(std::span<const conversation::Message> turn) {
  auto calls = scan_pending_tool_calls(turn);
  // Drops unadvertised calls silently; a caller that wants to answer them uses
  // scan_pending_tool_calls.
  std::erase_if(calls, [&](const PendingToolCall& call) { return !was_tool_advertised(turn, call); });
  return calls;
}

std::string invalid_tool_call_text(std::string_view parse_error) {
  return fmt::format("The tool call could not be parsed: {}. Correct the arguments and try again.", parse_error);
}

// Leaves out the request to try again that invalid_tool_call_text ends with.
std::string invalid_tool_call_chat_text(std::string_view parse_error) {
  return fmt::format("The tool call could not be parsed: {}.", parse_error);
}

conversation::ToolResult<conversation::CallToolResult> text_tool_result(std::string_view text, bool is_error) {
  conversation::CallToolResult result;
  result.content.push_back(conversation::TextContent{std::string(text), std::nullopt, std::nullopt});
  // The error is a flag within a successful result, so callers testing for failure have to look at
  // both the outer result and this flag.
  result.is_error = is_error;
  return result;
}

}  // namespace tovan::agent_state_machine
