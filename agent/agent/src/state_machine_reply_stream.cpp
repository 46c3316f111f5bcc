// One run of the state machine over the stored session, as a stream of its events.

#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine/machine.hpp>
#include <tovan/state_machine_session/turn.hpp>

#include <tovan/agent/state_machine_turn.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

// The machine and the session manager come in as shared pointers, so the coroutine keeps both
// alive across its suspensions. The context is a plain pointer that this task doesn't own: it has
// to stay valid until the run has finished.
async::Task<Result<void>> run_machine(std::shared_ptr<state_machine::Machine> machine,
                                      std::shared_ptr<const session::SessionManager> sessions, std::string session_id,
                                      const reply_stream::StepContext* context, log::Span span) {
  TOVAN_CO_TRY_VOID(co_await state_machine_session::run_turn(*machine, std::move(sessions), std::move(session_id), *context,
                                                        std::move(span)));
  co_return Result<void>{};
}

}  // namespace

reply_stream::ReplyStream Agent::state_machine_reply_stream(const async::Executor& ex, std::string session_id,
                                              state_machine::Machine machine, async::CancellationToken cancel,
                                              std::shared_ptr<session::SessionManager> sessions, log::Span span) {
  // The body and each task it starts share this one machine, which is freed when the last of them
  // lets go.
  auto held = std::make_shared<state_machine::Machine>(std::move(machine));
  TurnBody body = [held, sessions, session_id, span](const reply_stream::StepContext& context) {
    return run_machine(held, sessions, session_id, &context, span);
  };
  // The session id may be moved only here, after the lambda above has taken its own copy.
  return turn_event_stream(ex, std::move(session_id), std::move(body), std::move(cancel));
}

}  // namespace tovan::agent
