#pragma once
// One run of a scheduled job: its recipe loaded with the job's parameters, a private
// agent in auto mode without session naming, a new session of type scheduled named
// "Scheduled job: <id>" with the job's id as its schedule id, the recipe's prompt (else
// its instructions) sent as one headless turn. Gives the session's id.

#include <functional>
#include <memory>
#include <string>

#include "tovan/async/cancellation_token.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/scheduler/scheduled_job.hpp"

namespace tovan::session {
class SessionManager;
}

namespace tovan::scheduler {

// A cancelled token ends the turn; the run still gives its session id.
async::Task<Result<std::string>> run_scheduled_job(ScheduledJob job,
                                                   std::function<async::Task<void>(std::string)> record_session,
                                                   async::CancellationToken cancel,
                                                   std::shared_ptr<session::SessionManager> sessions);

}  // namespace tovan::scheduler
