/*
 * Asks the client whether a tool may run and hands the decision to the agent.
 * request_tool_permission sends the question and leaves a callback, which maps the answer to a
 * Permission and submits it under the confirmation's id. One option table serves both the offer
 * and the reading of the answer, so they cannot drift apart. An answer that matches none of the
 * offered options becomes Cancel.
 */
#include "tovan/acp/permission_request.hpp"

#include <array>

#include <tovan/acp/log_target.hpp>
#include <tovan/acp_protocol/tool_call_payloads.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>

namespace tovan::acp::server {

namespace {

using conversation::Permission;

struct OptionKind {
  std::string_view id;
  Permission permission;
};
// Each id is sent as the option's id, name and kind, and is matched again when the answer returns,
// so changing one changes both what the client sees and what it must send back.
constexpr std::array<OptionKind, 4> kOptions = {{{"allow_always", Permission::AlwaysAllow},
                                                 {"allow_once", Permission::AllowOnce},
                                                 {"reject_once", Permission::DenyOnce},
                                                 {"reject_always", Permission::AlwaysDeny}}};

async::Task<void> handle_permission_response(std::expected<Json, acp_protocol::Error> answer, PermissionContext context,
                                             std::string request_id) {
  // A failed request is logged but does not end here: it maps to Cancel, so the agent still
  // receives a decision.
  if (!answer) log::error(kLogTarget, "permission request failed", {{"error", answer.error().display()}});
  const Permission permission = permission_from_answer(answer);
  auto submitted = co_await context.agent->handle_confirmation(context.session_id, request_id, permission);
  if (submitted) co_return;
  log::error(kLogTarget, "failed to submit tool confirmation",
             {{"session_id", context.session_id}, {"request_id", request_id}, {"error", submitted.error().message()}});
  // The agent did not take the decision, so the turn is cancelled when the context has a way to do
  // so.
  if (context.turn_cancel) context.turn_cancel->cancel();
}

}  // namespace

Json permission_request_params(const std::string& session_id, const conversation::ToolConfirmation& confirmation) {
  Json tool_call = Json::object();
  tool_call["toolCallId"] = confirmation.id;
  tool_call["title"] = acp_protocol::tool_call_label(confirmation.tool_name, &confirmation.arguments);
  tool_call["kind"] = "other";
  tool_call["status"] = "pending";
  if (confirmation.prompt) {
    Json text = Json::object();
    text["type"] = "text";
    text["text"] = *confirmation.prompt;
    tool_call["content"] = Json::array({Json{{"type", "content"}, {"content", std::move(text)}}});
  }
  tool_call["rawInput"] = confirmation.arguments;

  Json options = Json::array();
  for (const auto& o : kOptions) {
    Json option = Json::object();
    option["optionId"] = o.id;
    option["name"] = o.id;
    option["kind"] = o.id;
    options.push_back(std::move(option));
  }
  Json params = Json::object();
  params["sessionId"] = session_id;
  params["toolCall"] = std::move(tool_call);
  params["options"] = std::move(options);
  return params;
}

// The decision sits one level down: {"outcome": {"outcome": "selected", "optionId": "allow_once"}}
// gives AllowOnce. An error, a different inner outcome, a missing or non-string optionId, or an
// unknown id gives Cancel, so a malformed answer never grants permission.
Permission permission_from_answer(const std::expected<Json, acp_protocol::Error>& answer) {
  if (!answer || !answer->is_object()) return Permission::Cancel;
  auto outcome = answer->find("outcome");
  if (outcome == answer->end() || !outcome->is_object()) return Permission::Cancel;
  auto kind = outcome->find("outcome");
  auto option = outcome->find("optionId");
  if (kind == outcome->end() || *kind != "selected" || option == outcome->end() || !option->is_string()) {
    return Permission::Cancel;
  }
  for (const auto& o : kOptions) {
    if (option->get_ref<const std::string&>() == o.id) return o.permission;
  }
  return Permission::Cancel;
}

std::expected<void, acp_protocol::Error> request_tool_permission(const acp_protocol::ConnectionHandle& connection,
                                                   const conversation::ToolConfirmation& confirmation,
                                                   PermissionContext context) {
  // The parameters are built before context is moved into the callback. The user's decision is not
  // in the return value; it arrives later through that callback.
  Json params = permission_request_params(context.session_id, confirmation);
  std::string request_id = confirmation.id;
  return connection.request_then(
      std::string(acp_protocol::method::request_permission), std::move(params),
      [context = std::move(context), request_id = std::move(request_id)](std::expected<Json, acp_protocol::Error> answer) {
        // The context and id are passed by value, so the handler's coroutine owns its copies and
        // does not depend on the callback outliving it.
        return handle_permission_response(std::move(answer), context, request_id);
      });
}

}  // namespace tovan::acp::server
