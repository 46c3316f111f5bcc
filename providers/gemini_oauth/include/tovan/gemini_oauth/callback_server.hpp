#pragma once
// The page the browser lands on after Google's sign-in: GET "/auth/callback" on 127.0.0.1
// at a port the system picks, handing the first code (or error) to the waiting sign-in.
// Served by the shared loopback listener with this flow's own pages and texts.

#include <cstdint>
#include <memory>
#include <string>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::gemini_oauth {

using CallbackOutcome = std::expected<std::string, std::string>;

struct CallbackState {
  std::string expected_state;
  // The sign-in's end of the hand-over; only the first delivery counts.
  std::shared_ptr<oauth_callback::CodeSlot<CallbackOutcome>> slot;
};

struct CallbackPage {
  int status = 200;
  std::string body;
};

// The success page, or the failure page with the reason the redirect was refused.
CallbackPage page_for(const CallbackOutcome& outcome);

struct RunningServer {
  std::uint16_t port = 0;
  // Serving ends when the last holder lets go, or at its stop.
  std::shared_ptr<oauth_callback::CallbackListener> listener;
};

// Binds 127.0.0.1:0 on the shared loopback listener and serves until stopped.
async::Task<Result<RunningServer>> start_callback_server(std::shared_ptr<CallbackState> state);

}  // namespace tovan::gemini_oauth
