#pragma once
// The failure of every scheduler operation; its text is what users read.

#include <expected>
#include <string>

namespace tovan::scheduler {

struct SchedulerError {
  enum class Kind {
    JobIdExists,             // "Job ID '{}' already exists."
    JobNotFound,             // "Job ID '{}' not found."
    StorageError,            // "Storage error: {}"
    RecipeLoadError,         // "Recipe load error: {}"
    AgentSetupError,         // "Agent setup error: {}"
    PersistError,            // "Failed to persist schedules: {}"
    CronParseError,          // "Invalid cron string: {}"
    SchedulerInternalError,  // "Scheduler internal error: {}"
    AnyhowError,             // "Scheduler operation failed: {}"
  };
  Kind kind = Kind::AnyhowError;
  std::string detail;  // the id, or the payload's own text

  [[nodiscard]] std::string text() const;
  friend bool operator==(const SchedulerError&, const SchedulerError&) = default;
};

template <class T = void>
using SchedulerResult = std::expected<T, SchedulerError>;

inline std::unexpected<SchedulerError> scheduler_error(SchedulerError::Kind kind, std::string detail) {
  return std::unexpected(SchedulerError{kind, std::move(detail)});
}

}  // namespace tovan::scheduler
