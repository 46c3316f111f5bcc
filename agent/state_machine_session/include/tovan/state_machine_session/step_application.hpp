#pragma once
// Where a state-machine step becomes durable: the one writer of the session store for
// the state machine.

#include <memory>

#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine/machine.hpp>

namespace tovan::state_machine_session {

// Gives the step's messages ids, prices its usage (attaching a usage to the step's last
// appended assistant message without errors), writes every item in order (the first
// failure ends it; what was written stays), then sends the events about what was stored.
// A failed step sends no events.
async::Task<Result<void>> apply_step(const tovan::session::SessionManager& store,
                                     const tovan::session_record::Session& session, state_machine::Step step,
                                     const state_machine::StepContext& context);

// One replaced conversation stored with the session's current token counts it gives;
// the ordinary reply's commands store theirs through this too.
async::Task<Result<void>> store_replacement(const tovan::session::SessionManager& store,
                                            const tovan::session_record::Session& session, const state_machine::edit::Replace& replace);

// `apply_step` on this store, for `Machine::commit_step`.
[[nodiscard]] state_machine::StepApplier step_applier(std::shared_ptr<const tovan::session::SessionManager> store);

}  // namespace tovan::state_machine_session
