#pragma once
// The page the browser lands on after Google's sign-in: GET "/auth/callback" on 127.0.0.1
// at a port the system picks, handing the first code (or error) to the waiting sign-in.
// Served by the shared loopback listener with this flow's own pages and texts.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tovan/async/oneshot.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/oauth/callback_listener.hpp"
#include "tovan/base/error.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::gemini_oauth {

using CallbackOutcome = std::expected<std::string, std::string>;

struct CallbackState {
  std::string expected_state;
  std::mutex mutex;
  std::optional<async::OneshotSender<CallbackOutcome>> sender;
};

struct CallbackPage {
  int status = 200;
  std::string body;
};

// What the query says: the code, or why it is refused.
CallbackOutcome decide_callback(const std::map<std::string, std::string>& query, std::string_view expected_state);
CallbackPage page_for(const CallbackOutcome& outcome);
// Hands the outcome to the sign-in; only the first delivery counts.
void deliver(CallbackState& state, CallbackOutcome outcome);

struct RunningServer {
  std::uint16_t port = 0;
  // Serving ends when the last holder lets go, or at its stop.
  std::shared_ptr<oauth::CallbackListener> listener;
};

// Binds 127.0.0.1:0 on the shared loopback listener and serves until stopped.
provider::Task<Result<RunningServer>> start_callback_server(std::shared_ptr<CallbackState> state);

}  // namespace tovan::gemini_oauth
