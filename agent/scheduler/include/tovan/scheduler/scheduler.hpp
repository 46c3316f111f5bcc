#pragma once
// The scheduler: the jobs of `schedule.json`, one cron task per job, the runs in
// progress and the operations on them.
//
// Every write of the file takes an exclusive lock on "schedule.json.lock" beside it,
// reads the file again and merges by id against what this scheduler last read or wrote:
// jobs another process added stay, jobs another process removed leave this scheduler too
// (unless running), and the file is then replaced in one step. A file that cannot be
// read as a job list keeps its bytes under a new name beside it before it is first
// written over.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tovan/async/cancellation_token.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/scheduler/clock.hpp"
#include "tovan/scheduler/scheduled_job.hpp"
#include "tovan/scheduler/scheduler_error.hpp"

namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::session {
class SessionManager;
}  // namespace tovan::session

namespace tovan::scheduler {

// The operations other parts of the program reach a scheduler through.
class SchedulerTrait {
public:
  virtual ~SchedulerTrait() = default;
  virtual async::Task<SchedulerResult<>> add_scheduled_job(ScheduledJob job, bool copy_recipe) = 0;
  virtual async::Task<SchedulerResult<>> add_scheduled_job_with_recipe(ScheduledJob job, std::string recipe_text,
                                                                       std::filesystem::path recipe_path) = 0;
  virtual async::Task<SchedulerResult<>> schedule_recipe(std::filesystem::path recipe_path,
                                                         std::optional<std::string> cron) = 0;
  virtual async::Task<std::vector<ScheduledJob>> list_scheduled_jobs() = 0;
  virtual async::Task<SchedulerResult<>> remove_scheduled_job(std::string id, bool remove_recipe) = 0;
  virtual async::Task<SchedulerResult<>> pause_schedule(std::string id) = 0;
  virtual async::Task<SchedulerResult<>> unpause_schedule(std::string id) = 0;
  virtual async::Task<SchedulerResult<std::string>> run_now(std::string id) = 0;
  virtual async::Task<SchedulerResult<std::vector<std::pair<std::string, session_record::Session>>>> sessions(
      std::string id, std::size_t limit) = 0;
  virtual async::Task<SchedulerResult<>> update_schedule(std::string id, std::string cron) = 0;
  virtual async::Task<SchedulerResult<>> kill_running_job(std::string id) = 0;
  virtual async::Task<SchedulerResult<std::optional<std::pair<std::string, SystemTime>>>> get_running_job_info(
      std::string id) = 0;
};

// Runs one job once and gives its session id (run_scheduled_job unless a test swaps it).
// `record_session` notes the run's session on the job while it runs.
using JobRunner = std::function<async::Task<Result<std::string>>(
    ScheduledJob job, std::function<async::Task<void>(std::string session_id)> record_session,
    async::CancellationToken cancel, std::shared_ptr<session::SessionManager> sessions)>;

struct SchedulerOptions {
  std::shared_ptr<Clock> clock;  // none: the system clock
  // Clear: the tasks are built (so bad expressions show) but never fire.
  bool fire = true;
  JobRunner runner;  // none: run_scheduled_job
};

class Scheduler final : public SchedulerTrait, public std::enable_shared_from_this<Scheduler> {
public:
  struct State;

  // Loads the file, clears the marks of runs an earlier process left, registers one
  // task per job and starts firing. Problems with the file or single jobs are logged.
  static async::Task<SchedulerResult<std::shared_ptr<Scheduler>>> create(
      std::filesystem::path storage_path, std::shared_ptr<session::SessionManager> sessions,
      SchedulerOptions options = {});

  explicit Scheduler(std::shared_ptr<State> state);
  ~Scheduler() override;

  async::Task<SchedulerResult<>> add_scheduled_job(ScheduledJob job, bool copy_recipe) override;
  async::Task<SchedulerResult<>> add_scheduled_job_with_recipe(ScheduledJob job, std::string recipe_text,
                                                               std::filesystem::path recipe_path) override;
  async::Task<SchedulerResult<>> schedule_recipe(std::filesystem::path recipe_path,
                                                 std::optional<std::string> cron) override;
  async::Task<std::vector<ScheduledJob>> list_scheduled_jobs() override;
  async::Task<SchedulerResult<>> remove_scheduled_job(std::string id, bool remove_recipe) override;
  async::Task<SchedulerResult<>> pause_schedule(std::string id) override;
  async::Task<SchedulerResult<>> unpause_schedule(std::string id) override;
  async::Task<SchedulerResult<std::string>> run_now(std::string id) override;
  async::Task<SchedulerResult<std::vector<std::pair<std::string, session_record::Session>>>> sessions(
      std::string id, std::size_t limit) override;
  async::Task<SchedulerResult<>> update_schedule(std::string id, std::string cron) override;
  async::Task<SchedulerResult<>> kill_running_job(std::string id) override;
  async::Task<SchedulerResult<std::optional<std::pair<std::string, SystemTime>>>> get_running_job_info(
      std::string id) override;

  [[nodiscard]] const std::filesystem::path& storage_path() const;

private:
  std::shared_ptr<State> state_;
};

// The folder of recipe copies: "scheduled_recipes" beside the schedule file.
[[nodiscard]] std::filesystem::path scheduled_recipes_dir(const std::filesystem::path& storage_path);

// A recipe file read for keeping: a regular file of at most 1 MiB, UTF-8, a valid
// recipe. Its text, or the RecipeLoadError.
[[nodiscard]] SchedulerResult<std::string> read_and_validate_recipe(const std::filesystem::path& path);

}  // namespace tovan::scheduler
