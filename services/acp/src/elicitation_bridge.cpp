/*
 * Puts a form question to the client and carries the answer back into the session.
 * handle_elicitation checks that the client takes forms, decodes the requested schema and sends
 * "elicitation/create"; on_result later turns the reply into an answer, and record_answer delivers
 * it together with a history message. Paths that end before a reply can come record a cancel
 * through the same record_answer.
 */
#include "tovan/acp/elicitation_bridge.hpp"

#include <tovan/acp/elicitation_schema.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tool_pipeline/elicitation_delivery.hpp>

namespace tovan::acp::server {

namespace {

// The answer as the model sees it in the history; the user saw the form itself.
conversation::Message response_message(const std::string& elicitation_id, const action_required::ElicitationAnswer& answer) {
  const bool accepted = answer.action == conversation::ElicitationAction::Accept;
  // Only an accepted answer keeps its data; a decline or cancel is written with an empty object.
  conversation::ElicitationResponse response{elicitation_id, accepted ? answer.user_data : Json::object(),
                                             answer.action};
  auto message = conversation::Message::user()
                     .with_content(conversation::ActionRequired{std::move(response)})
                     .with_id(conversation::generate_message_id())
                     .with_created(conversation::now_seconds());
  message.metadata.agent_visible = true;
  message.metadata.user_visible = false;
  return message;
}

// The shared pointers and strings come in by value, so they stay alive while delivery is awaited.
// A failed delivery is only logged; callers get no sign of it.
async::Task<void> record_answer(std::shared_ptr<agent::Agent> agent, std::shared_ptr<session::SessionManager> sessions,
                                std::string session_id, std::string elicitation_id,
                                action_required::ElicitationAnswer answer) {
  // Built first, since the delivery call below moves `answer` away.
  auto message = response_message(elicitation_id, answer);
  auto recorded = co_await tool_pipeline::elicitation::deliver_elicitation_answer(
      *sessions, session_id, elicitation_id, std::move(answer), std::move(message));
  if (!recorded) {
    log::warn(kElicitationLogTarget, "Failed to record ACP elicitation response",
              {{"error", recorded.error()}, {"session_id", session_id}, {"elicitation_id", elicitation_id}});
  }
}

// The client's answer, whenever it comes; a failed request or an answer that does not
// decode cancels.
async::Task<void> on_result(std::shared_ptr<agent::Agent> agent, std::shared_ptr<session::SessionManager> sessions,
                            std::string session_id, std::string elicitation_id, std::expected<Json, acp_protocol::Error> result) {
  // Cancel is the starting value, so both failure branches need only log; a decoded answer alone
  // replaces it.
  action_required::ElicitationAnswer answer = action_required::ElicitationAnswer::cancel();
  if (!result) {
    log::warn(kElicitationLogTarget, "ACP elicitation request failed",
              {{"error", result.error().display()}, {"session_id", session_id}, {"elicitation_id", elicitation_id}});
  } else if (auto decoded = elicitation::answer_from_result(*result); !decoded) {
    log::warn(kElicitationLogTarget, "ACP elicitation request failed",
              {{"error", decoded.error()}, {"session_id", session_id}, {"elicitation_id", elicitation_id}});
  } else {
    answer = std::move(*decoded);
  }
  co_await record_answer(std::move(agent), std::move(sessions), std::move(session_id), std::move(elicitation_id),
                         std::move(answer));
}

}  // namespace

// Returns without waiting for the user's answer. Success therefore also covers a client without
// forms, a URL request and a failed send, each of which records a cancel; the one error returned
// is for a schema that does not decode.
async::Task<std::expected<void, acp_protocol::Error>> handle_elicitation(AcpServerAgent& server, std::shared_ptr<agent::Agent> agent,
                                                           const acp_protocol::ConnectionHandle& connection,
                                                           const std::string& session_id,
                                                           const conversation::Elicitation& item,
                                                           std::optional<Json> meta) {
  const std::string elicitation_id = item.id;
  // A null pointer counts as no support, just like a stored false.
  const bool* forms = server.client_form_elicitation.get();
  if (!forms || !*forms) {
    log::warn(kElicitationLogTarget, "ACP client does not support form elicitation",
              {{"session_id", session_id}, {"elicitation_id", elicitation_id}});
    co_await record_answer(agent, server.session_manager, session_id, elicitation_id,
                           action_required::ElicitationAnswer::cancel());
    co_return std::expected<void, acp_protocol::Error>{};
  }
  const Json& requested = item.requested_schema;
  // Only a string "url" marks a URL request; with {"url": 5} the schema goes on to form decoding.
  // The is_object test comes first because `at` throws on anything else.
  if (requested.is_object() && requested.contains("url") && requested.at("url").is_string()) {
    log::warn(kElicitationLogTarget, "ACP URL elicitation is not supported",
              {{"session_id", session_id}, {"elicitation_id", elicitation_id}});
    co_await record_answer(agent, server.session_manager, session_id, elicitation_id,
                           action_required::ElicitationAnswer::cancel());
    co_return std::expected<void, acp_protocol::Error>{};
  }
  auto schema = elicitation::decode_form_schema(requested);
  if (!schema) {
    // A bad schema does both: the cancel is recorded for the session, and the error goes to the
    // caller.
    co_await record_answer(agent, server.session_manager, session_id, elicitation_id,
                           action_required::ElicitationAnswer::cancel());
    co_return std::unexpected(acp_protocol::internal_error(Json("Failed to parse ACP elicitation schema: " + schema.error())));
  }
  Json params = Json::object();
  params["mode"] = "form";
  params["sessionId"] = session_id;
  // The decoded schema is sent, not `requested`, so the client gets what decode_form_schema
  // checked and rebuilt.
  params["requestedSchema"] = std::move(*schema);
  params["message"] = item.message;
  if (meta) params["_meta"] = std::move(*meta);
  // The reply may come after this function has returned, and `server` is only a reference here, so
  // the callback captures its own copies: the session manager pointer rather than the server.
  auto sent = connection.request_then(
      "elicitation/create", std::move(params),
      [agent, sessions = server.session_manager, session_id, elicitation_id](std::expected<Json, acp_protocol::Error> result) {
        return on_result(agent, sessions, session_id, elicitation_id, std::move(result));
      });
  if (!sent) {
    // The connection is gone: nobody can answer, so the tool call is not left waiting.
    log::warn(kElicitationLogTarget, "ACP elicitation request failed",
              {{"error", sent.error().display()}, {"session_id", session_id}, {"elicitation_id", elicitation_id}});
    co_await record_answer(agent, server.session_manager, session_id, elicitation_id,
                           action_required::ElicitationAnswer::cancel());
  }
  co_return std::expected<void, acp_protocol::Error>{};
}

}  // namespace tovan::acp::server
