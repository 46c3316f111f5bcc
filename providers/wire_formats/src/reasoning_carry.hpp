#pragma once
// The reasoning that chat-completions messages carry from one to the next: an assistant
// message that is not sent holds its reasoning back for the next one, and an answer that
// calls tools without reasoning of its own takes that of the answer before it. Both ways
// of writing the messages (as JSON values and as text) carry it by these rules.

#include <optional>
#include <string>
#include <utility>

namespace tovan::wire_formats::openai {

struct ReasoningCarry {
  std::string pending;
  std::string carried;
  bool tool_response_mark = false;

  // Before a message (or a run of messages of one role).
  void before(bool assistant, bool has_tool_response) {
    if (!assistant) {
      pending.clear();
      tool_response_mark = has_tool_response;
      if (!has_tool_response) carried.clear();
    } else {
      if (tool_response_mark) carried.clear();
      tool_response_mark = false;
    }
  }

  // The message's reasoning into `reasoning`, when it has any; false when the message is
  // held back, its reasoning kept for the next one.
  bool settle(bool assistant, bool sent, bool has_tool_calls, bool followups, std::string own,
              std::optional<std::string>& reasoning) {
    if (assistant && !sent && !followups && !own.empty()) {
      pending += own;
      return false;
    }
    if (assistant && !pending.empty()) {
      if (own.empty() || pending.ends_with(own)) {
        own = pending;
      } else if (!own.starts_with(pending)) {
        own = pending + own;
      }
      pending.clear();
    }
    if (assistant) {
      if (has_tool_calls && own.empty()) {
        own = carried;
      } else {
        carried = own;
      }
    }
    if (!own.empty()) reasoning = std::move(own);
    return true;
  }
};

}  // namespace tovan::wire_formats::openai
