#pragma once
// The headless runner's consumption of one agent reply: every item of the reply stream
// goes to the turn's writer in arrival order, the requests it must answer itself go to
// the answerers, and the closing event or document follows when the stream ends.

#include <functional>
#include <optional>
#include <string>

#include "tovan/agent/agent_event.hpp"
#include "tovan/async/cancellation_token.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/cli_session/headless_output.hpp"
#include "tovan/mcp_protocol/json_rpc.hpp"

namespace tovan::cli_session {

struct HeadlessAnswerers {
  // Answers a tool confirmation; an error ends the run at once, with no closing event.
  std::function<async::Task<std::optional<std::string>>(const Message&)> confirm_tool;
  // Answers an elicitation (a headless run cancels it).
  std::function<async::Task<void>(const Message&)> answer_elicitation;
};

// A log ("notifications/message", its data) or progress ("notifications/progress")
// notification; none for other methods or a progress without a number.
std::optional<ExtensionNotification> extension_notification_of(const mcp::Notification& notification);

// Runs the turn over `stream` until it ends or `cancel` fires (the stream is then
// dropped and the run reports the interruption). Returns the error the command fails
// with. `turn` and the callables must outlive the returned task.
async::Task<std::optional<std::string>> run_headless_reply(agent::ReplyStream stream, HeadlessTurn& turn,
                                                          const HeadlessAnswerers& answerers,
                                                          async::CancellationToken cancel,
                                                          std::function<std::optional<UsageTotals>()> totals);

}  // namespace tovan::cli_session
