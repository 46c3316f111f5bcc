#pragma once
// Which tool requests of the current turn still wait for an answer, and what stands in
// their way: nothing (Run), the user's refusal (Declined) or arguments that did not parse
// (Invalid). Worked out from the conversation alone every time it is asked; each
// operation that answers tool calls claims its own and leaves the rest pending.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tovan/conversation/message.hpp>
#include <tovan/tool_pipeline/tool_execution.hpp>

namespace tovan::agent_state_machine {

// Tool-request marks in tool_meta; a member that is not a boolean counts as absent.
inline constexpr std::string_view kExternalDispatchKey = "tovan.external_dispatch";
inline constexpr std::string_view kExecutableKey = "tovan.executable";
// Tool-response metadata of an answer to a call that no operation claimed.
inline constexpr std::string_view kUnclaimedToolKey = "tovan.unclaimed_tool";

inline constexpr std::string_view kDeclinedToolText = tool_pipeline::kDeclinedToolText;
inline constexpr std::string_view kChatModeSkipText =
    "Let the user know the tool call was skipped in tovan chat mode. DO NOT apologize for skipping the tool call. DO "
    "NOT say sorry. Provide an explanation of what the tool call would do, structured as a plan for the user. Again, "
    "DO NOT apologize. **Example Plan:**\n 1. **Identify Task Scope** - Determine the purpose and expected "
    "outcome.\n 2. **Outline Steps** - Break down the steps.\n If needed, adjust the explanation based on user "
    "preferences or questions.";
inline constexpr std::string_view kInterruptedToolText = "Tool call was interrupted before completing";

namespace disposition {
struct Run {
  friend bool operator==(Run, Run) = default;
};
struct Declined {
  friend bool operator==(Declined, Declined) = default;
};
// The parse error's display form: "<code>: <message>" and "(<data>)" when it has data.
struct Invalid {
  std::string text;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
}  // namespace disposition

using ToolCallDisposition = std::variant<disposition::Run, disposition::Declined, disposition::Invalid>;

struct PendingToolCall {
  conversation::ToolRequest request;
  ToolCallDisposition disposition;

  [[nodiscard]] bool is_run() const { return std::holds_alternative<disposition::Run>(disposition); }
  [[nodiscard]] bool is_declined() const { return std::holds_alternative<disposition::Declined>(disposition); }
  [[nodiscard]] const disposition::Invalid* invalid() const { return std::get_if<disposition::Invalid>(&disposition); }
  // The parsed call's tool name; empty for an unparsable call.
  [[nodiscard]] std::string_view tool_name() const;
};

// Every unanswered request of the turn's assistant messages with its disposition, in
// conversation order; `turn` is the kickoff message and what follows it.
[[nodiscard]] std::vector<PendingToolCall> scan_pending_tool_calls(std::span<const conversation::Message> turn);
// Whether the model call that produced the request offered its tool (an unparsable call,
// or one from a message no model call produced, passes).
[[nodiscard]] bool was_tool_advertised(std::span<const conversation::Message> turn, const PendingToolCall& call);
// The scan, keeping only the advertised calls.
[[nodiscard]] std::vector<PendingToolCall> collect_pending_tool_calls(std::span<const conversation::Message> turn);

// "The tool call could not be parsed: {}. Correct the arguments and try again."
[[nodiscard]] std::string invalid_tool_call_text(std::string_view parse_error);
// "The tool call could not be parsed: {}."
[[nodiscard]] std::string invalid_tool_call_chat_text(std::string_view parse_error);

// A result of one text item and the given error flag.
[[nodiscard]] conversation::ToolResult<conversation::CallToolResult> text_tool_result(std::string_view text,
                                                                                      bool is_error);

}  // namespace tovan::agent_state_machine
