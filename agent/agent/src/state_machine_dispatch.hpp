#pragma once
// The reply entry's hand-over of a turn to the state machine.

#include <tovan/agent/agent.hpp>
#include <tovan/log/context.hpp>

namespace tovan::agent {

// Takes the session's turn slot ("session already has an active turn" while another
// turn holds it), then its turn lock (waiting for another process's turn), records the
// schedule id, stores the user message, starts the session's naming and prepares the
// first run. The returned stream holds the slot and the lock until it ends or is
// dropped; any failure before that gives both back.
async::Task<Result<reply_stream::ReplyStream>> dispatch_to_state_machine(std::shared_ptr<Agent> agent, conversation::Message user,
                                                           SessionConfig config, async::CancellationToken cancel,
                                                           log::Span reply_span);

}  // namespace tovan::agent
