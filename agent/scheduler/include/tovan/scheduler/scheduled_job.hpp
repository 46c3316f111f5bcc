#pragma once
// One scheduled job, and the text form of a list of jobs that `schedule.json` holds: a
// pretty JSON array of objects with all ten keys in field order. On reading, a job may
// also be the array of its field values (at least the first four); unknown keys are
// skipped; a missing id, source or cron, a repeated key or a bad value rejects the whole
// text.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/base/error.hpp"

namespace tovan::scheduler {

using SystemTime = std::chrono::system_clock::time_point;

struct ScheduledJob {
  std::string id;
  std::string source;
  std::string cron;
  std::optional<SystemTime> last_run;
  bool currently_running = false;
  bool paused = false;
  std::optional<std::string> current_session_id;
  std::optional<SystemTime> process_start_time;
  std::vector<std::pair<std::string, std::string>> parameters;
  std::optional<std::string> recipe_base_dir;

  friend bool operator==(const ScheduledJob&, const ScheduledJob&) = default;
};

[[nodiscard]] std::string encode_jobs(const std::vector<ScheduledJob>& jobs);
// The reader's own message (with line and column) on rejection.
[[nodiscard]] Result<std::vector<ScheduledJob>> decode_jobs(std::string_view text);

// RFC 3339 in UTC with "Z", the fraction only when not zero (3, 6 or 9 digits).
[[nodiscard]] std::string stored_time(SystemTime time);

}  // namespace tovan::scheduler
