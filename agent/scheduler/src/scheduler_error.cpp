/*
 * Builds the message for a scheduler error: kind picks a fixed lead-in, and detail fills in the
 * rest, a bare job id for the two job-id kinds and a finished message for the others.
 */
#include "tovan/scheduler/scheduler_error.hpp"

#include <fmt/format.h>

namespace tovan::scheduler {

std::string SchedulerError::text() const {
  switch (kind) {
    case Kind::JobIdExists: return fmt::format("Job ID '{}' already exists.", detail);
    case Kind::JobNotFound: return fmt::format("Job ID '{}' not found.", detail);
    case Kind::StorageError: return "Storage error: " + detail;
    case Kind::RecipeLoadError: return "Recipe load error: " + detail;
    case Kind::AgentSetupError: return "Agent setup error: " + detail;
    case Kind::PersistError: return "Failed to persist schedules: " + detail;
    case Kind::CronParseError: return "Invalid cron string: " + detail;
    case Kind::SchedulerInternalError: return "Scheduler internal error: " + detail;
    case Kind::AnyhowError: return "Scheduler operation failed: " + detail;
  }
  // Reached when kind holds a value outside the cases above.
  return detail;
}

}  // namespace tovan::scheduler
