// Where a front end's answer to a tool confirmation enters the agent. The tool pipeline's
// handler decides who takes it; this file only supplies the agent's parts: the session
// check, the offer to a provider that asks for permissions itself and the store of a
// state-machine answer.

#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine_session/tool_confirmation.hpp>
#include <tovan/tool_pipeline/confirmation_handler.hpp>

#include "tovan/agent/agent.hpp"

namespace tovan::agent {
namespace {

async::Task<Result<>> check_session(std::shared_ptr<session::SessionManager> sessions, std::string session_id) {
  auto loaded = co_await sessions->get_session(std::move(session_id), false);
  if (!loaded) {
    co_return std::unexpected(session::to_error(loaded.error()));
  }
  co_return Result<>{};
}

async::Task<Result<>> store_answer(std::shared_ptr<session::SessionManager> sessions, std::string session_id,
                                   std::string request_id, conversation::Permission permission) {
  co_return co_await ::tovan::state_machine_session::record_tool_confirmation(*sessions, std::move(session_id),
                                                                               std::move(request_id), permission);
}

}  // namespace

async::Task<bool> Agent::offer_confirmation_to_provider(std::string request_id,
                                                        conversation::PermissionConfirmation confirmation) {
  // Copied under the lock, which is not held while the provider answers.
  auto current = provider();
  if (!current) {
    co_return false;
  }
  // A provider that is sent the whole conversation each turn reads the answer from there.
  auto* agent = (*current)->agent_session();
  if (agent == nullptr || agent->replays_full_history()) {
    co_return false;
  }
  co_return co_await agent->answer_permission_request(std::move(request_id), confirmation);
}

async::Task<Result<>> Agent::handle_confirmation(std::string session_id, std::string request_id,
                                                 conversation::Permission permission) {
  tool_pipeline::ConfirmationHandlerParts parts;
  parts.coordinator = options_.coordinator;
  parts.router = options_.coordinator->router();
  parts.check_session = [sessions = options_.sessions](std::string id) { return check_session(sessions, std::move(id)); };
  parts.record_in_conversation = [sessions = options_.sessions](std::string id, std::string request,
                                                                conversation::Permission answer) {
    return store_answer(sessions, std::move(id), std::move(request), answer);
  };
  parts.offer_to_provider = [this](std::string request, conversation::PermissionConfirmation confirmation) {
    return offer_confirmation_to_provider(std::move(request), confirmation);
  };
  tool_pipeline::ConfirmationHandler handler(std::move(parts));
  co_return co_await handler.handle_confirmation(std::move(session_id), std::move(request_id), permission);
}

}  // namespace tovan::agent
