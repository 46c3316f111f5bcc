#pragma once
// What an agent session hands out as its shared_session_handle() when its state
// (current_session_state()) can change on its own, as an external agent's effort
// selector does: whoever subscribes hears of every change. No other agent session returns
// a shared session handle, so the handle is always a SessionStateWatch.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "tovan/provider/provider.hpp"

namespace tovan::provider {

class SessionStateWatch {
public:
  using Listener = std::function<void()>;

  // The listener runs on whichever thread reports the change; it must not wait.
  void subscribe(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
  }
  void notify() const {
    std::vector<Listener> listeners;
    {
      std::lock_guard lock(mutex_);
      listeners = listeners_;
    }
    for (const auto& listen : listeners) listen();
  }

private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

// The provider's watch; null when it keeps no agent session or its state never changes on
// its own.
inline std::shared_ptr<SessionStateWatch> session_state_watch(Provider& provider) {
  auto* agent = provider.agent_session();
  if (agent == nullptr) return nullptr;
  return std::static_pointer_cast<SessionStateWatch>(agent->shared_session_handle());
}

}  // namespace tovan::provider
