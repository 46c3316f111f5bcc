#pragma once
// Where tool calls of the reply loop wait for the user's answer: one entry per
// (session id, request id), each the sending end of a one-shot channel. There is no
// time-out: a waiter is released by its answer, by a later registration of the same key,
// by its session being cancelled or by the router going away. The table is only touched
// under a plain lock, so the blocking forms below can be called from outside a coroutine.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tovan/async/oneshot.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/tool_pipeline/permission_confirmation.hpp"

namespace tovan::tool_pipeline {

class ToolConfirmationRouter {
public:
  // Drops entries whose waiter is gone, then inserts this one; an entry of the same key
  // is replaced and its waiter sees its channel closed.
  async::Task<async::OneshotReceiver<PermissionConfirmation>> register_request(std::string session_id,
                                                                              std::string request_id);
  // True when a waiting tool call received the answer. The entry is removed either way;
  // a waiter that is gone is logged ("Confirmation receiver was dropped (task cancelled)").
  async::Task<bool> deliver(std::string session_id, std::string request_id, PermissionConfirmation confirmation);

  [[nodiscard]] async::Task<std::size_t> pending_count();

  // The same, for callers outside a coroutine.
  [[nodiscard]] async::OneshotReceiver<PermissionConfirmation> register_wait(std::string session_id,
                                                                             std::string request_id);
  bool answer(const std::string& session_id, const std::string& request_id, PermissionConfirmation confirmation);
  // Drops every waiter of the session; each sees its channel closed.
  void cancel_session(const std::string& session_id);
  [[nodiscard]] std::size_t pending() const;

private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, async::OneshotSender<PermissionConfirmation>> pending_;
};

}  // namespace tovan::tool_pipeline
