/*
 * Works out which tool requests in a turn still need action and what kind: run, decline or report
 * as invalid. collect_pending_tool_calls is the full path: it scans the turn, then drops calls to
 * tools that the model was not offered. The scan first gathers the responses and confirmations of
 * the whole turn, then gives each assistant request a disposition. Nothing is kept between calls,
 * so the result depends only on the messages passed in. The text helpers at the end build the
 * replies for calls that cannot run.
 */
#include "tovan/agent_state_machine/pending_tool_calls.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace tovan::agent::state_machine {
namespace {

using conversation::Message;
using conversation::Permission;
using conversation::ToolRequest;

// Three-valued: a missing, non-object or non-boolean entry gives no value, which is different from
// false. Callers compare with == true or == false, and an empty optional equals neither.
std::optional<bool> mark(const ToolRequest& request, std::string_view key) {
  if (!request.tool_meta || !request.tool_meta->is_object()) {
    return std::nullopt;
  }
  auto found = request.tool_meta->find(std::string(key));
  if (found == request.tool_meta->end() || !found->is_boolean()) {
    return std::nullopt;
  }
  return found->get<bool>();
}

bool allows(Permission permission) {
  return permission == Permission::AlwaysAllow || permission == Permission::AllowOnce;
}

struct Answers {
  std::unordered_set<std::string> responded;
  std::unordered_set<std::string> confirmation_requested;
  std::unordered_map<std::string, Permission> confirmation_answers;
};

// Reads the whole turn before any request is judged, because a response or an answer usually sits
// in a later message than its request.
Answers read_answers(std::span<const Message> turn) {
  Answers answers;
  for (const auto& message : turn) {
    for (const auto& item : message.content) {
      if (const auto* response = std::get_if<conversation::ToolResponse>(&item)) {
        answers.responded.insert(response->id);
      } else if (const auto* action = std::get_if<conversation::ActionRequired>(&item)) {
        if (const auto* asked = std::get_if<conversation::ToolConfirmation>(&action->data)) {
          answers.confirmation_requested.insert(asked->id);
        } else if (const auto* answer = std::get_if<conversation::ToolConfirmationResponse>(&action->data)) {
          // The last answer for an id wins: AllowOnce followed by DenyOnce leaves DenyOnce.
          answers.confirmation_answers.insert_or_assign(answer->id, answer->permission);
        }
      }
    }
  }
  return answers;
}

// The disposition of one request, or none when it is not pending.
std::optional<ToolCallDisposition> disposition_of(const ToolRequest& request, const Answers& answers) {
  // The order of checks matters from here on. Requests dispatched externally or already answered
  // leave first, so neither is listed again, even when its call did not parse.
  if (mark(request, kExternalDispatchKey) == true) {
    return std::nullopt;
  }
  if (answers.responded.contains(request.id)) {
    return std::nullopt;
  }
  // Tested before the executable mark, so an unparsable call is reported as Invalid whether or not
  // it was marked as not executable.
  if (!request.tool_call) {
    return disposition::Invalid{conversation::error_data_text(request.tool_call.error())};
  }
  // Only an explicit false holds a call back; a request without the mark goes on to Run.
  if (mark(request, kExecutableKey) == false) {
    // Not executable and nobody was asked, so no approval can be on its way and the call is
    // declined at once.
    if (!answers.confirmation_requested.contains(request.id)) {
      return disposition::Declined{};
    }
    auto answer = answers.confirmation_answers.find(request.id);
    if (answer == answers.confirmation_answers.end() || allows(answer->second)) {
      // Still waiting, or allowed: listed as Run once the approval lifts the mark.
      return std::nullopt;
    }
    return disposition::Declined{};
  }
  return disposition::Run{};
}

}  // namespace

// The view points into this object's request, so it must not outlive the call. It is empty when
// the call did not parse.
std::string_view PendingToolCall::tool_name() const {
  return request.tool_call ? std::string_view(request.tool_call->name) : std::string_view();
}

// Keeps the order of the requests in the turn and copies each one, so the result does not depend
// on the span staying alive.
std::vector<PendingToolCall> scan_pending_tool_calls(std::span<const Message> turn) {
  const Answers answers = read_answers(turn);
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

bool was_tool_advertised(std::span<const Message> turn, const PendingToolCall& call) {
  if (call.invalid() || !call.request.tool_call) {
    return true;
  }
  // The message is looked up again by request id, so pass the same turn that was scanned; an id
  // found in no assistant message counts as not advertised.
  auto holder = std::ranges::find_if(turn, [&](const Message& m) {
    return m.role == conversation::Role::Assistant && conversation::tool_request_ids(m.content).contains(call.request.id);
  });
  if (holder == turn.end()) {
    return false;
  }
  if (!holder->metadata.inference) {
    return true;
  }
  const auto& operations = holder->metadata.operations;
  // From here a missing or malformed record means false: once a message carries inference
  // metadata, the tool must be proven to have been offered.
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
  // Exact, case-sensitive match. The string test comes first because get_ref must only be asked
  // for a string on a string value.
  return std::ranges::any_of(*tools, [&](const conversation::Json& t) {
    return t.is_string() && t.get_ref<const std::string&>() == name;
  });
}

std::vector<PendingToolCall> collect_pending_tool_calls(std::span<const Message> turn) {
  auto calls = scan_pending_tool_calls(turn);
  std::erase_if(calls, [&](const PendingToolCall& call) { return !was_tool_advertised(turn, call); });
  return calls;
}

// Asks for corrected arguments, while invalid_tool_call_chat_text only states the failure.
std::string invalid_tool_call_text(std::string_view parse_error) {
  return fmt::format("The tool call could not be parsed: {}. Correct the arguments and try again.", parse_error);
}

std::string invalid_tool_call_chat_text(std::string_view parse_error) {
  return fmt::format("The tool call could not be parsed: {}.", parse_error);
}

// Even with is_error set this is the value side of ToolResult: the failure travels as a flag on a
// normal result, not as an unexpected error.
conversation::ToolResult<conversation::CallToolResult> text_tool_result(std::string_view text, bool is_error) {
  conversation::CallToolResult result;
  result.content.push_back(conversation::TextContent{std::string(text), std::nullopt, std::nullopt});
  result.is_error = is_error;
  return result;
}

}  // namespace tovan::agent::state_machine
