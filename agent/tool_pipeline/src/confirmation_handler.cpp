/*
 * Settles an answer to a tool confirmation by offering it in a fixed order: to the provider, to
 * the router, then to the conversation record. A registered request is then marked in the
 * session's state, which wakes a turn waiting there. The session's answer lock is held from the
 * lookup to the mark, so two answers to one request cannot both be delivered.
 */
#include "tovan/tool_pipeline/confirmation_handler.hpp"

#include "tovan/base/try.hpp"

namespace tovan::tool_pipeline {

async::Task<Result<>> ConfirmationHandler::handle_confirmation(std::string session_id, std::string request_id,
                                                               Permission permission) {
  if (parts_.check_session) {
    TOVAN_CO_TRY_VOID(co_await parts_.check_session(session_id));
  }
  auto state = parts_.coordinator->session_state(session_id);
  auto answer_guard = co_await state->answer_lock().lock();
  // Cancel is recorded as DenyOnce, so a DenyOnce that follows a recorded Cancel succeeds as a
  // repeat. The provider and the router still receive the original value.
  const Permission decision = permission == Permission::Cancel ? Permission::DenyOnce : permission;

  if (auto recorded = state->decision_of(request_id)) {
    if (recorded->kind == ConfirmationState::Kind::Forwarded) {
      co_return std::unexpected(Error("tool confirmation request was already answered"));
    }
    if (recorded->permission == decision) {
      co_return Result<>{};
    }
    co_return std::unexpected(Error("tool confirmation request already has a different decision"));
  }

  const PermissionConfirmation confirmation{ConfirmationOrigin::Tool, permission};
  bool delivered = false;
  if (parts_.offer_to_provider) {
    delivered = co_await parts_.offer_to_provider(request_id, confirmation);
  }
  if (!delivered && parts_.router) {
    delivered = co_await parts_.router->deliver(session_id, request_id, confirmation);
  }
  if (delivered) {
    if (state->is_registered(request_id)) {
      co_return state->record_decision(request_id, ConfirmationState::forwarded());
    }
    co_return Result<>{};
  }
  if (!state->is_registered(request_id)) {
    co_return std::unexpected(
        Error("unknown or stale tool confirmation request " + request_id + " for session " + session_id));
  }
  if (!parts_.record_in_conversation) {
    co_return std::unexpected(Error("tool confirmation request is no longer active"));
  }
  // The conversation is written first because record_decision wakes the waiter. If the write
  // fails, the request stays pending and can be answered again.
  TOVAN_CO_TRY_VOID(co_await parts_.record_in_conversation(session_id, request_id, decision));
  co_return state->record_decision(request_id, ConfirmationState::decided(decision));
}

}  // namespace tovan::tool_pipeline
