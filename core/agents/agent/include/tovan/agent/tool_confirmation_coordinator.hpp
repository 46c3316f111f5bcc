#pragma once
// Where a running reply waits for the user's answer to a tool confirmation, and the
// per-session turn slots that keep one state-machine turn per session. One coordinator
// serves both the ordinary reply loop and the state-machine path.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <tovan/async/oneshot.hpp>
#include <tovan/conversation/message.hpp>

namespace tovan::agent {

using conversation::Permission;

class ToolConfirmationCoordinator;

// Holds a session's turn slot; releasing it (or destroying it) frees the slot.
class ActiveTurnGuard {
public:
  ActiveTurnGuard() = default;
  ActiveTurnGuard(ActiveTurnGuard&& other) noexcept { *this = std::move(other); }
  ActiveTurnGuard& operator=(ActiveTurnGuard&& other) noexcept;
  ActiveTurnGuard(const ActiveTurnGuard&) = delete;
  ActiveTurnGuard& operator=(const ActiveTurnGuard&) = delete;
  ~ActiveTurnGuard() { release(); }
  void release();

private:
  friend class ToolConfirmationCoordinator;
  ActiveTurnGuard(std::weak_ptr<ToolConfirmationCoordinator> owner, std::string session_id)
      : owner_(std::move(owner)), session_id_(std::move(session_id)) {}
  std::weak_ptr<ToolConfirmationCoordinator> owner_;
  std::string session_id_;
};

class ToolConfirmationCoordinator : public std::enable_shared_from_this<ToolConfirmationCoordinator> {
public:
  static std::shared_ptr<ToolConfirmationCoordinator> create() {
    return std::shared_ptr<ToolConfirmationCoordinator>(new ToolConfirmationCoordinator());
  }

  // Registers the wait for one request's answer, replacing an earlier wait of the same
  // key; entries whose waiter has gone are purged first.
  async::OneshotReceiver<Permission> register_wait(const std::string& session_id, const std::string& request_id);
  // Delivers the answer; false when nothing waits for that request (or it gave up).
  bool answer(const std::string& session_id, const std::string& request_id, Permission permission);
  // Drops every wait of a session: its waiters see a closed channel.
  void cancel_session(const std::string& session_id);
  [[nodiscard]] std::size_t pending() const;

  // The session's turn slot, or nothing while another turn holds it.
  std::optional<ActiveTurnGuard> try_begin_turn(const std::string& session_id);
  [[nodiscard]] bool turn_active(const std::string& session_id) const;

private:
  ToolConfirmationCoordinator() = default;
  friend class ActiveTurnGuard;
  void end_turn(const std::string& session_id);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, async::OneshotSender<Permission>> waits_;
  std::set<std::string> active_turns_;
};

}  // namespace tovan::agent
