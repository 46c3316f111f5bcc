/*
 * Hands an elicitation answer to the session store's action-required manager, together with a
 * callback through which the manager can add the response message to a session. The callback turns
 * the store's error into plain text, the error type used throughout this delivery.
 */
#include "tovan/tool_pipeline/elicitation_delivery.hpp"

#include "tovan/session/session_manager.hpp"

namespace tovan::tool_pipeline {

namespace elicitation {
namespace {

async::Task<std::expected<void, std::string>> append_to_session(const session::SessionManager* sessions,
                                                                std::string session_id, conversation::Message message) {
  auto stored = co_await sessions->add_message(std::move(session_id), std::move(message));
  if (!stored) {
    co_return std::unexpected(stored.error().message);
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

async::Task<std::expected<void, std::string>> deliver_elicitation_answer(
    const session::SessionManager& sessions, std::string session_id, std::string request_id, action_required::ElicitationAnswer answer,
    conversation::Message response) {
  // The lambda captures the store by reference, so the caller must keep it alive until the
  // returned task has finished. The lambda itself lives in this coroutine's frame and outlasts the
  // await below.
  action_required::AppendMessage append = [&sessions](std::string id, conversation::Message message) {
    return append_to_session(&sessions, std::move(id), std::move(message));
  };
  // Held for the whole delivery: the store hands out a shared reference.
  const std::shared_ptr<action_required::ActionRequiredManager> manager = sessions.action_required();
  co_return co_await manager->deliver_answer(append, std::move(session_id), std::move(request_id), std::move(answer),
                                            std::move(response));
}

}  // namespace elicitation
}  // namespace tovan::tool_pipeline
