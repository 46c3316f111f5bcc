#pragma once
// Approval routing of the tool calls that need the user, and the output stream of a
// dispatched call.
//
// request_tool_approvals asks about the calls one after the other: it registers each
// with the confirmation router, yields a confirmation-request message for the front end
// and waits, with no time-out, for the answer. An allowed call is dispatched and its
// output stream appended to the caller's list; a refused call gets DECLINED_TOOL_TEXT
// as its error result. Lasting answers are stored in the permission store.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovan/async/cancellation_token.hpp"
#include "tovan/async/channel.hpp"
#include "tovan/async/event_stream.hpp"
#include "tovan/conversation/message.hpp"
#include "tovan/extension_manager/action_required_registration.hpp"
#include "tovan/mcp/json_rpc.hpp"
#include "tovan/permission/tool_inspector.hpp"
#include "tovan/tool_pipeline/tool_confirmation_router.hpp"
#include "tovan/tool_pipeline/tool_inspection.hpp"

namespace tovan::tool_pipeline {

inline constexpr std::string_view kDeclinedToolText =
    "The user has declined to run this tool. DO NOT attempt to call this tool again. If there are no alternative "
    "methods to proceed, clearly explain the situation and STOP.";

using ToolOutcome = conversation::ToolResult<conversation::CallToolResult>;

// The answer to a call the user declined: kDeclinedToolText as an error result.
[[nodiscard]] ToolOutcome declined_tool_result();

// What dispatching one call produces: its pending result and the optional streams of
// server notifications and of messages (elicitations) that arrive while it runs; the
// call's registration for its messages ends with the stream.
struct ToolCallResult {
  async::Task<ToolOutcome> result;
  std::optional<async::Receiver<mcp::Notification>> notifications;
  std::optional<extension_manager::ActionRequiredRegistration> messages;
};

struct ToolStreamItem {
  std::variant<mcp::Notification, conversation::Message, ToolOutcome> item;
};

using ToolOutputStream = async::EventStream<ToolStreamItem>;

// Yields notifications and messages as they come and the result last; what arrives after
// the result is dropped. Sources are checked from a random one each time so a busy
// notification stream cannot starve the result.
[[nodiscard]] ToolOutputStream tool_output_stream(const async::Executor& executor, ToolCallResult call);
// The stream of a dispatch that failed: its error as the result.
[[nodiscard]] ToolOutputStream failed_tool_stream(const async::Executor& executor, conversation::ErrorData error);

// Dispatches one parsed call: the request id and the call's result or an MCP error.
using DispatchTool = std::function<async::Task<std::expected<ToolCallResult, conversation::ErrorData>>(
    conversation::CallToolRequestParams call, std::string request_id, async::CancellationToken cancel)>;

struct ApprovalContext {
  std::shared_ptr<ToolConfirmationRouter> router;
  ToolInspectionManager* inspection = nullptr;  // stores lasting answers; may be null
  DispatchTool dispatch;
  std::string session_id;
  async::CancellationToken cancel;
  std::vector<permission::InspectionResult> inspection_results;
};

// The caller's running streams (request id, stream) and its response messages by
// request id; both outlive the approval stream.
struct ApprovalTargets {
  std::vector<std::pair<std::string, ToolOutputStream>>* running = nullptr;
  std::map<std::string, conversation::Message>* responses = nullptr;
};

// One confirmation-request message per parsed request; "Confirmation channel closed for
// request {id}" as the last item when an answer channel closes.
[[nodiscard]] async::EventStream<conversation::Message> request_tool_approvals(
    const async::Executor& executor, ApprovalContext context, std::vector<conversation::ToolRequest> requests,
    ApprovalTargets targets);

}  // namespace tovan::tool_pipeline
