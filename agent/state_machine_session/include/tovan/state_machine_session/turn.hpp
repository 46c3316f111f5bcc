#pragma once
// One user turn of the state machine: reload the session, take the machine's next step,
// store it; until no entry has a step, a step ends the turn, or something fails.

#include <memory>
#include <string>

#include <tovan/log/context.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine/machine.hpp>

namespace tovan::state_machine_session {

inline constexpr std::string_view kNoConversation = "state-machine session loaded without conversation";

// The session with its messages.
async::Task<Result<tovan::session_record::Session>> load_session(const tovan::session::SessionManager& store,
                                                          std::string session_id);

// Runs the turn and returns the session as stored after its last step. `span` is the
// reply's span: the agent name, the turn's input and output texts (only while message
// capture is on) and the summed token counts of the turn's model calls are recorded on
// it; the "applied step" debug events are logged inside it.
async::Task<Result<tovan::session_record::Session>> run_turn(state_machine::Machine& machine,
                                                      std::shared_ptr<const tovan::session::SessionManager> store,
                                                      std::string session_id, const state_machine::StepContext& context,
                                                      log::Span span);

}  // namespace tovan::state_machine_session
