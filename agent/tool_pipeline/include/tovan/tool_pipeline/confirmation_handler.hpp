#pragma once
// The one way a front end's answer to a tool confirmation comes back into the agent.
// The answer goes, in this order, to a provider that asks for permissions itself (only
// when it does not replay the full history), to a tool call of the reply loop waiting
// on the router, or, for a state-machine turn, into the session's conversation. Answers
// of one session are handled one at a time; nothing here waits for the user.

#include <functional>
#include <memory>
#include <string>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/tool_pipeline/tool_confirmation_coordinator.hpp"
#include "tovan/tool_pipeline/tool_confirmation_router.hpp"

namespace tovan::tool_pipeline {

struct ConfirmationHandlerParts {
  std::shared_ptr<ToolConfirmationCoordinator> coordinator;
  std::shared_ptr<ToolConfirmationRouter> router;
  // Fails for an unknown session (the session store's error).
  std::function<async::Task<Result<>>(std::string session_id)> check_session;
  // The current provider takes the answer: true when it had that request waiting
  // (false without a provider, or for one that replays the full history). Optional.
  std::function<async::Task<bool>(std::string request_id, PermissionConfirmation confirmation)> offer_to_provider;
  // Stores the state-machine answer in the conversation (the permission is already
  // mapped: cancel is recorded as deny_once).
  std::function<async::Task<Result<>>(std::string session_id, std::string request_id, Permission permission)>
      record_in_conversation;
};

class ConfirmationHandler {
public:
  explicit ConfirmationHandler(ConfirmationHandlerParts parts) : parts_(std::move(parts)) {}

  // Errors: the session check's; "tool confirmation request was already answered";
  // "tool confirmation request already has a different decision"; "unknown or stale tool
  // confirmation request {id} for session {session}"; the recording's.
  async::Task<Result<>> handle_confirmation(std::string session_id, std::string request_id, Permission permission);

private:
  ConfirmationHandlerParts parts_;
};

}  // namespace tovan::tool_pipeline
