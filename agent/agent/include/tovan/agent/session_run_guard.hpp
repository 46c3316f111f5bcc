#pragma once
// Pieces the orchestrator extension uses to drive other sessions' agents: loading the
// calling session, and a guard that frees a session marked busy when the call that
// marked it is abandoned half-way.

#include <memory>
#include <string>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::session {
class SessionManager;
}

namespace tovan::agent {

class ExecutionManager;

// Completes the session's operation when it goes out of scope, unless disarmed (the
// orchestrator's normal path completes it itself after the run).
class SessionRunGuard {
public:
  SessionRunGuard(std::string session_id, std::shared_ptr<ExecutionManager> manager)
      : session_id_(std::move(session_id)), manager_(std::move(manager)) {}
  SessionRunGuard(const SessionRunGuard&) = delete;
  SessionRunGuard& operator=(const SessionRunGuard&) = delete;
  ~SessionRunGuard();

  void disarm() { disarmed_ = true; }

private:
  std::string session_id_;
  std::shared_ptr<ExecutionManager> manager_;
  bool disarmed_ = false;
};

namespace orchestrator {

// The caller's session without its messages, or "Failed to get caller session: {}".
async::Task<Result<session_record::Session>> load_caller_session(std::shared_ptr<session::SessionManager> sessions,
                                                          std::string session_id);

}  // namespace orchestrator

}  // namespace tovan::agent
