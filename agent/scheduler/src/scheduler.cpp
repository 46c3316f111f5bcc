/*
 * Keeps a table of cron jobs, starts them when due and shares the table with other processes
 * through one JSON file. Each entry in `jobs` points to a CronTask in `tasks`; its task_loop waits
 * for the due time and spawns fire_job, while run_now starts the same kind of run on request.
 * Changes are made in memory under `jobs_mutex` and then saved by persist_jobs, which locks that
 * mutex itself, so callers must release it first. write_merged reconciles table and file, with
 * `known` as the common base. `running` holds the cancellation sources that kill_running_job uses.
 */
#include "tovan/scheduler/scheduler.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/blocking_pool.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/time.hpp"
#include "tovan/base/try.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/file_lock.hpp"
#include "tovan/os/random.hpp"
#include "tovan/scheduler/cron_expression.hpp"
#include "tovan/scheduler/log_target.hpp"
#include "tovan/scheduler/scheduled_run.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::scheduler {

SchedulerResult<> write_recipe_copy(const std::filesystem::path& destination, std::string_view text);

namespace {

using Kind = SchedulerError::Kind;

// Shared by the `tasks` map and the task's own loop. Erasing it from the map therefore does not
// stop the loop; the atomic `removed` flag does, and it may be set from another thread.
struct CronTask {
  std::string id;
  std::string job_id;
  CronExpression expression;
  ScheduledJob job;  // the record as it was when the task was built
  SystemTime first_due;
  std::atomic<bool> removed{false};
};

// `task_id` is the key of the job's task in `State::tasks`. The two have to change together, or an
// old task would go on firing beside the new one.
struct Entry {
  std::string task_id;
  ScheduledJob job;
};

bool marks_set(const ScheduledJob& job) {
  return job.currently_running || job.current_session_id || job.process_start_time;
}

// The three marks describe one run and are reset together. A `currently_running` left behind would
// make fire_job skip the job and run_now refuse it.
void clear_marks(ScheduledJob& job) {
  job.currently_running = false;
  job.current_session_id.reset();
  job.process_start_time.reset();
}

// Returns nothing on failure and fills `error` when the caller passed one. An empty file is no
// failure: it gives an empty string, which callers tell apart from a missing result.
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "read failed";
    return std::nullopt;
  }
  return text.str();
}

// The decoded list, or the decoder's message; invalid UTF-8 is refused like bad JSON.
Result<std::vector<ScheduledJob>> decode_file_text(const std::string& text) {
  if (!base::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return decode_jobs(text);
}

// Later repeats of an id are dropped, each with a warning.
std::vector<ScheduledJob> without_repeats(std::vector<ScheduledJob> jobs, const std::filesystem::path& path) {
  std::set<std::string> seen;
  std::vector<ScheduledJob> out;
  for (auto& job : jobs) {
    // `insert` reports false for an id already seen. The file is a plain list, but the tables here
    // are keyed by id, so only one record can stand for each.
    if (!seen.insert(job.id).second) {
      log::warn(kLogTarget, fmt::format("Job '{}' appears more than once in {}; keeping the first", job.id, path.string()));
      continue;
    }
    out.push_back(std::move(job));
  }
  return out;
}

// The id becomes part of the file name of the recipe copy. A separator in it would put the copy
// somewhere other than directly in the scheduled recipes folder.
bool is_plain_file_name(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\\') == std::string_view::npos &&
         id.find(':') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// Takes what follows the last dot: "report.json" gives "json". A name without a dot, with only a
// leading one such as ".report", or ending in one such as "report." gets "yaml", as does an
// extension that is not valid UTF-8.
std::string copy_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "yaml";
  const std::string ext = name.substr(dot + 1);
  return base::is_valid_utf8(ext) ? ext : "yaml";
}

}  // namespace

// Held by shared pointer, so that runs in progress can outlive the Scheduler. Task loops keep only
// a weak pointer, which lets the state go away while they sleep.
struct Scheduler::State {
  std::filesystem::path storage_path;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<Clock> clock;
  bool fire = true;
  JobRunner runner;
  async::Executor executor;

  // Guards `jobs`, `known` and `removed_here`. It is held during the whole file merge, so the
  // table cannot change between reading the file and writing it back.
  async::AsyncMutex jobs_mutex;
  std::map<std::string, Entry> jobs;
  // What this scheduler last read from or wrote to the file, and the ids it removed
  // since; both under `jobs_mutex`.
  std::map<std::string, ScheduledJob> known;
  // Without this set, a job removed here but still in the file would look like one that another
  // process added, and the next merge would bring it back.
  std::set<std::string> removed_here;

  // Guards `running`, which maps a job id to the source that cancels its current run. An id is
  // present only while a run is registered.
  async::AsyncMutex running_mutex;
  std::map<std::string, async::CancellationSource> running;

  // An ordinary mutex is enough because no code suspends while holding it. It may be taken while
  // `jobs_mutex` is held, as the merge does, so code holding it must not wait for `jobs_mutex`.
  std::mutex tasks_mutex;
  std::map<std::string, std::shared_ptr<CronTask>> tasks;

  std::filesystem::path lock_path() const {
    auto p = storage_path;
    p += ".lock";
    return p;
  }
};

namespace {

using State = Scheduler::State;

async::Task<void> fire_job(std::shared_ptr<State> state, ScheduledJob job, SystemTime due);

// Waits for each due time and spawns the run without awaiting it, so a long run does not delay the
// schedule. The loop ends when the task is removed, the state is gone or the expression has no
// further time.
async::Task<void> task_loop(std::weak_ptr<State> weak, std::shared_ptr<CronTask> task, std::shared_ptr<Clock> clock) {
  SystemTime due = task->first_due;
  while (true) {
    // The clock is read again after each sleep, so a sleep that returns early merely leads to
    // another round. Removal and loss of the state are noticed on these rounds.
    while (clock->now() < due) {
      if (task->removed.load() || weak.expired()) co_return;
      co_await clock->sleep_toward(due);
    }
    // The task may have been removed during the last sleep, after which it must not fire once
    // more.
    if (task->removed.load()) co_return;
    auto state = weak.lock();
    if (!state) co_return;
    async::spawn(state->executor, fire_job(state, task->job, due), "scheduled job firing");
    state.reset();
    // Starting from the later of the two times skips firings that were missed. With an hourly job
    // due at 9:00 and a clock that already shows 11:30, one run starts and the next is due at
    // 12:00. `due` is included in case the clock was set back, which could otherwise yield the
    // same time again.
    auto next = task->expression.next_after(std::max(due, clock->now()));
    if (!next) co_return;
    due = *next;
  }
}

// Builds a task but starts nothing; register_task does that. Callers can thus reject a bad
// expression before they touch the tables, and a task that is never registered has no effect.
SchedulerResult<std::shared_ptr<CronTask>> create_cron_task(const State& state, const ScheduledJob& job) {
  const std::size_t fields = count_cron_fields(job.cron);
  std::string expression;
  if (auto shorthand = cron_shorthand_fields(job.cron)) {
    // The shorthands the cron check names stand for their five-field forms.
    expression = "0 " + std::string(*shorthand);
  } else if (fields == 5) {
    log::warn(kLogTarget, fmt::format("Job '{}' has legacy 5-field cron '{}', converting to 6-field", job.id, job.cron));
    // The leading 0 is the seconds field: "30 9 * * *" becomes "0 30 9 * * *". The job's record
    // keeps the expression as it was given; only the parsed form changes.
    expression = "0 " + job.cron;
  } else if (fields == 6) {
    expression = job.cron;
  } else {
    return scheduler_error(Kind::CronParseError,
                           fmt::format("Invalid cron expression '{}': expected 5 or 6 fields, got {}", job.cron, fields));
  }
  auto parsed = CronExpression::parse(expression);
  if (!parsed) return scheduler_error(Kind::CronParseError, "ParseSchedule");
  auto task = std::make_shared<CronTask>();
  task->id = os::uuid_v4();
  task->job_id = job.id;
  task->expression = *parsed;
  task->job = job;
  const auto first = parsed->next_after(state.clock->now());
  // SystemTime::max() marks an expression with no future time. register_task stores such a task
  // but starts no loop for it.
  task->first_due = first.value_or(SystemTime::max());
  return task;
}

// The task is stored even when `fire` is off or it will never be due, so that remove_task and the
// entry's task id work the same way in each case.
std::string register_task(const std::shared_ptr<State>& state, std::shared_ptr<CronTask> task) {
  {
    std::lock_guard lock(state->tasks_mutex);
    state->tasks[task->id] = task;
  }
  if (state->fire && task->first_due != SystemTime::max()) {
    async::spawn(state->executor, task_loop(state, task, state->clock), "cron task");
  }
  return task->id;
}

void remove_task(State& state, const std::string& task_id) {
  std::lock_guard lock(state.tasks_mutex);
  if (auto it = state.tasks.find(task_id); it != state.tasks.end()) {
    // The flag stops the loop, which holds its own pointer to the task. An id that is not in the
    // map is ignored, so removing a task twice does no harm.
    it->second->removed.store(true);
    state.tasks.erase(it);
  }
}

// The file's jobs under the lock, or none when it is missing or empty. A file that does
// not read as a job list is renamed aside first, so its bytes survive the write.
struct FileJobs {
  // Meaningful only together with `readable`: an empty list from an unreadable file says nothing
  // about which jobs were removed.
  std::vector<ScheduledJob> jobs;
  bool readable = true;
};

FileJobs read_for_write(const std::filesystem::path& path) {
  FileJobs out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return out;
  std::string error;
  auto text = read_file(path, &error);
  if (text && base::trim_whitespace(*text).empty()) return out;
  Result<std::vector<ScheduledJob>> decoded = text ? decode_file_text(*text) : fail(error);
  if (decoded) {
    out.jobs = without_repeats(std::move(*decoded), path);
    return out;
  }
  out.readable = false;
  auto kept = path;
  kept += ".unreadable-" + format_utc(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ");
  // The name carries the time to the second, so two bad files within one second would collide. The
  // loop appends -1, -2 and so on until the name is free.
  for (int n = 1; std::filesystem::exists(kept, ec); ++n) {
    kept = path;
    kept += ".unreadable-" + format_utc(std::chrono::system_clock::now(), "%Y%m%dT%H%M%SZ") + "-" + std::to_string(n);
  }
  std::filesystem::rename(path, kept, ec);
  if (ec) {
    log::error(kLogTarget, fmt::format("Failed to keep the unreadable schedule file {}: {}", path.string(), ec.message()));
  } else {
    log::error(kLogTarget, fmt::format("Kept the unreadable schedule file {} as {} ({})", path.string(), kept.string(),
                                       decoded.error().message()));
  }
  return out;
}

// The write of the job table, merged with the file by id; runs on the blocking pool with
// the table's lock held by the caller.
SchedulerResult<> write_merged(const std::shared_ptr<State>& state) {
  const auto& path = state->storage_path;
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return scheduler_error(Kind::StorageError, ec.message());
  }
  // The file lock covers reading, merging and writing, so another process using the same lock
  // cannot write in between and have its change lost.
  auto lock = os::FileLock::acquire(state->lock_path());
  if (!lock) return scheduler_error(Kind::StorageError, lock.error().display());
  const FileJobs file = read_for_write(path);
  std::map<std::string, const ScheduledJob*> in_file;
  for (const auto& job : file.jobs) in_file.emplace(job.id, &job);

  if (file.readable) {
    // Removed by another process: gone from the file though this scheduler knew it there.
    for (auto it = state->jobs.begin(); it != state->jobs.end();) {
      // Being in `known` is what separates a removal from a new job: one added here and not yet
      // saved is also missing from the file, but it was never known there. A running job stays in
      // any case.
      const bool known = state->known.count(it->first) != 0;
      if (known && !in_file.count(it->first) && !it->second.job.currently_running) {
        remove_task(*state, it->second.task_id);
        it = state->jobs.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<ScheduledJob> out;
  for (auto& [id, entry] : state->jobs) {
    auto theirs = in_file.find(id);
    auto known = state->known.find(id);
    // Changed only by another process since this one last saw it: take that change, but
    // keep this process's own running marks.
    if (theirs != in_file.end() && known != state->known.end() && entry.job == known->second &&
        !(*theirs->second == known->second)) {
      ScheduledJob adopted = *theirs->second;
      adopted.currently_running = entry.job.currently_running;
      adopted.current_session_id = entry.job.current_session_id;
      adopted.process_start_time = entry.job.process_start_time;
      if (adopted.cron != entry.job.cron) {
        // The replacement is built first, and the old task goes only if that worked. With an
        // expression that cannot be parsed, the job keeps its present cron and task while the
        // other changes are still adopted.
        if (auto task = create_cron_task(*state, adopted)) {
          remove_task(*state, entry.task_id);
          entry.task_id = register_task(state, std::move(*task));
        } else {
          adopted.cron = entry.job.cron;
        }
      }
      entry.job = std::move(adopted);
    }
    out.push_back(entry.job);
  }
  // Jobs found only in the file are written back untouched: they come from another process, or
  // were left out at start-up because their recipe was missing. They get no task here;
  // list_scheduled_jobs takes them in.
  for (const auto& job : file.jobs) {
    if (state->jobs.count(job.id) || state->removed_here.count(job.id)) continue;
    out.push_back(job);
  }
  auto written = os::write_file_atomic(path, encode_jobs(out));
  if (!written) return scheduler_error(Kind::StorageError, written.error().display());
  // Updated only after the write succeeded. After a failure the old base and the list of removals
  // stay in place, so the next save works out the same changes again.
  state->known.clear();
  for (auto& job : out) {
    std::string id = job.id;
    state->known.emplace(std::move(id), std::move(job));
  }
  state->removed_here.clear();
  return {};
}

// Acquires `jobs_mutex` and keeps it until the file work on the blocking pool is done. A caller
// that still held the mutex would wait for itself.
async::Task<SchedulerResult<>> persist_jobs(std::shared_ptr<State> state) {
  auto guard = co_await state->jobs_mutex.lock();
  struct Job {
    std::shared_ptr<State> state;
    SchedulerResult<> operator()() const { return write_merged(state); }
  };
  auto done = async::blocking(Job{state});
  co_return co_await std::move(done);
}

// The returned function is a coroutine lambda that reads its captures from the function object, so
// the object has to live until the task has finished. run_scheduled_job owns it as a parameter and
// awaits it there. The id goes only into memory; the next save writes it out.
std::function<async::Task<void>(std::string)> session_recorder(std::shared_ptr<State> state, std::string job_id) {
  return [state = std::move(state), job_id = std::move(job_id)](std::string session_id) -> async::Task<void> {
    auto guard = co_await state->jobs_mutex.lock();
    if (auto it = state->jobs.find(job_id); it != state->jobs.end()) it->second.job.current_session_id = session_id;
  };
}

// `state` is a reference, so the caller's pointer must last until the run is over. The recorder is
// made first because it needs job.id before the job is moved away. A runner from the options
// replaces the real run.
async::Task<Result<std::string>> run_job(const std::shared_ptr<State>& state, ScheduledJob job,
                                         async::CancellationToken cancel) {
  auto record = session_recorder(state, job.id);
  if (state->runner) co_return co_await state->runner(std::move(job), std::move(record), std::move(cancel), state->sessions);
  co_return co_await run_scheduled_job(std::move(job), std::move(record), std::move(cancel), state->sessions);
}

// One firing from start to end: mark the job as running, save, run, clear the marks, save. It owns
// a pointer to the state, so a run under way can finish its bookkeeping after the Scheduler is
// gone.
async::Task<void> fire_job(std::shared_ptr<State> state, ScheduledJob job, SystemTime due) {
  const std::string id = job.id;
  log::info(kLogTarget, fmt::format("Cron task triggered for job '{}'", id), {{"due", stored_time(due)}});
  {
    auto guard = co_await state->jobs_mutex.lock();
    auto it = state->jobs.find(id);
    // The table is consulted again because the job passed in is the record from when the task was
    // built. Pausing works through this check alone: the task keeps its schedule and its firings
    // end here.
    if (it == state->jobs.end() || it->second.job.paused) co_return;
    // A firing that falls into a previous run is dropped, not queued. The check and the marks
    // below share one lock, so two firings cannot both start.
    if (it->second.job.currently_running) {
      log::info(kLogTarget, fmt::format("Skipping job '{}' due at {}: its previous run is still going", id, stored_time(due)));
      co_return;
    }
    const SystemTime start = state->clock->now();
    it->second.job.last_run = start;
    it->second.job.process_start_time = start;
    it->second.job.currently_running = true;
  }
  // Failure to save is only logged, here and after the run. The job still runs, and the marks in
  // memory are enough to prevent overlap within this process.
  if (auto saved = co_await persist_jobs(state); !saved) {
    log::error(kLogTarget, fmt::format("Failed to persist job status: {}", saved.error().text()));
  }
  async::CancellationSource token;
  {
    auto guard = co_await state->running_mutex.lock();
    // Registered before the run begins, so kill_running_job can find the source from the first
    // step on.
    state->running.insert_or_assign(id, token);
  }
  auto result = co_await run_job(state, std::move(job), token.token());
  {
    auto guard = co_await state->running_mutex.lock();
    state->running.erase(id);
  }
  {
    auto guard = co_await state->jobs_mutex.lock();
    // The job may have been removed during the run, so the entry is looked up again. No iterator
    // or reference is kept across the suspension.
    if (auto it = state->jobs.find(id); it != state->jobs.end()) clear_marks(it->second.job);
  }
  if (auto saved = co_await persist_jobs(state); !saved) {
    log::error(kLogTarget, fmt::format("Failed to persist job completion: {}", saved.error().text()));
  }
  if (result) {
    log::info(kLogTarget, fmt::format("Job '{}' completed", id), {{"session_id", *result}});
  } else {
    log::error(kLogTarget, fmt::format("Job '{}' failed: {}", id, result.error().display_chain()));
  }
}

// Start-up: the file read and its leftover run marks cleared under the lock.
struct Loaded {
  std::vector<ScheduledJob> jobs;
};

// Problems are logged, not returned: a missing, blank, unreadable or malformed file gives an empty
// list, and start-up goes on.
Loaded load_and_clear(const std::filesystem::path& path, const std::filesystem::path& lock_path) {
  Loaded out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return out;
  std::optional<os::FileLock> lock;
  if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
    if (auto taken = os::FileLock::acquire(lock_path)) lock.emplace(std::move(*taken));
  }
  std::string error;
  auto text = read_file(path, &error);
  if (!text) {
    log::error(kLogTarget, fmt::format("Failed to read {}: {}. Starting with empty schedule list.", path.string(), error));
    return out;
  }
  if (base::trim_whitespace(*text).empty()) return out;
  auto decoded = decode_file_text(*text);
  if (!decoded) {
    log::error(kLogTarget, fmt::format("Failed to parse {}: {}. Starting with empty schedule list.", path.string(),
                                       decoded.error().message()));
    return out;
  }
  out.jobs = without_repeats(std::move(*decoded), path);
  // Looked at before the marks are cleared, so the file is rewritten only when there was something
  // to clear. Marks left by an earlier process would otherwise block the job for good.
  const bool needs_clearing = std::any_of(out.jobs.begin(), out.jobs.end(), marks_set);
  for (auto& job : out.jobs) clear_marks(job);
  if (needs_clearing) {
    if (auto written = os::write_file_atomic(path, encode_jobs(out.jobs)); !written) {
      log::error(kLogTarget, fmt::format("Failed to persist scheduler startup state: {}", written.error().display()));
    }
  }
  return out;
}

bool recipe_exists(const std::string& source) {
  std::error_code ec;
  (void)std::filesystem::status(source, ec);
  return !ec && std::filesystem::exists(source, ec);
}

}  // namespace

Scheduler::Scheduler(std::shared_ptr<State> state) : state_(std::move(state)) {}

Scheduler::~Scheduler() {
  // The flags are needed besides the weak pointers: a run in progress keeps the state alive, and
  // until it ended the loops would go on firing for a scheduler that no longer exists.
  std::lock_guard lock(state_->tasks_mutex);
  for (auto& [id, task] : state_->tasks) task->removed.store(true);
}

const std::filesystem::path& Scheduler::storage_path() const { return state_->storage_path; }

async::Task<SchedulerResult<std::shared_ptr<Scheduler>>> Scheduler::create(
    std::filesystem::path storage_path, std::shared_ptr<session::SessionManager> sessions, SchedulerOptions options) {
  auto state = std::make_shared<State>();
  state->storage_path = std::move(storage_path);
  state->sessions = std::move(sessions);
  state->clock = options.clock ? std::move(options.clock) : system_clock();
  state->fire = options.fire;
  state->runner = std::move(options.runner);
  // Task loops and firings are spawned on the executor of the coroutine that calls `create`.
  state->executor = co_await boost::asio::this_coro::executor;

  struct Load {
    std::filesystem::path path;
    std::filesystem::path lock;
    Loaded operator()() const { return load_and_clear(path, lock); }
  };
  auto loading = async::blocking(Load{state->storage_path, state->lock_path()});
  Loaded loaded = co_await std::move(loading);
  // Records all loaded jobs, including those skipped below for a missing recipe or a bad
  // expression. They stay in the file because the merge carries over records it finds only there.
  for (const auto& job : loaded.jobs) state->known.emplace(job.id, job);

  for (auto& job : loaded.jobs) {
    if (!recipe_exists(job.source)) {
      log::warn(kLogTarget, fmt::format("Recipe file {} not found, skipping job '{}'", job.source, job.id));
      continue;
    }
    auto task = create_cron_task(*state, job);
    if (!task) {
      log::error(kLogTarget, fmt::format("Failed to create cron task for job '{}': {}. Skipping.", job.id, task.error().text()));
      continue;
    }
    const std::string task_id = register_task(state, std::move(*task));
    auto guard = co_await state->jobs_mutex.lock();
    // The id is copied first because the Entry is built, and `job` moved from, before the map sees
    // its arguments.
    std::string id = job.id;
    state->jobs.insert_or_assign(std::move(id), Entry{task_id, std::move(job)});
  }
  co_return std::make_shared<Scheduler>(std::move(state));
}

async::Task<SchedulerResult<>> add_job(std::shared_ptr<State> state, ScheduledJob job,
                                       std::optional<std::pair<std::string, std::filesystem::path>> supplied,
                                       bool copy) {
  {
    auto guard = co_await state->jobs_mutex.lock();
    // Checked before any file is written: the copy's name comes from the job id, so a duplicate
    // add would otherwise overwrite the recipe of the existing job. The check is repeated once the
    // task exists.
    if (state->jobs.count(job.id)) co_return scheduler_error(Kind::JobIdExists, job.id);
  }
  if (copy) {
    if (!is_plain_file_name(job.id)) {
      co_return scheduler_error(Kind::AnyhowError, fmt::format("Job ID '{}' cannot name a recipe copy: it must be a plain file name", job.id));
    }
    std::string text;
    std::filesystem::path recipe_path;
    if (supplied) {
      text = std::move(supplied->first);
      recipe_path = std::move(supplied->second);
    } else {
      std::error_code ec;
      // Resolves symbolic links and relative parts, so the base folder stored below is the one
      // that really holds the recipe and does not depend on the working directory of a later run.
      recipe_path = std::filesystem::canonical(job.source, ec);
      if (ec) co_return scheduler_error(Kind::RecipeLoadError, fmt::format("Recipe file not found: {}: {}", job.source, ec.message()));
      if (!std::filesystem::is_regular_file(recipe_path, ec)) {
        co_return scheduler_error(Kind::RecipeLoadError, "Recipe file not found: " + job.source);
      }
      TOVAN_CO_TRY(auto read, read_and_validate_recipe(recipe_path));
      text = std::move(read);
    }
    const auto dir = scheduled_recipes_dir(state->storage_path);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) co_return scheduler_error(Kind::StorageError, ec.message());
    // Job "daily" with recipe "report.json" is stored as "daily.json". The extension is kept
    // because the recipe format is worked out from the file name.
    const auto copy_path = dir / (job.id + "." + copy_extension(recipe_path));
    TOVAN_CO_TRY_VOID(write_recipe_copy(copy_path, text));
    // The folder of the original is remembered since `source` is about to point to the copy. The
    // field is set in both branches, because an absent value would make the run use the copy's
    // folder.
    if (recipe_path.has_parent_path()) {
      job.recipe_base_dir = base::to_valid_utf8(recipe_path.parent_path().string());
    } else {
      job.recipe_base_dir = std::string();
    }
    job.source = base::to_valid_utf8(copy_path.string());
    job.current_session_id.reset();
    job.process_start_time.reset();
  }
  TOVAN_CO_TRY(auto task, create_cron_task(*state, job));
  const std::string task_id = register_task(state, std::move(task));
  {
    auto guard = co_await state->jobs_mutex.lock();
    // One task per id: an add of the same id that got in meanwhile wins.
    if (state->jobs.count(job.id)) {
      remove_task(*state, task_id);
      co_return scheduler_error(Kind::JobIdExists, job.id);
    }
    // An id that is added again no longer counts as removed.
    state->removed_here.erase(job.id);
    std::string id = job.id;
    state->jobs.emplace(std::move(id), Entry{task_id, std::move(job)});
  }
  co_return co_await persist_jobs(state);
}

async::Task<SchedulerResult<>> Scheduler::add_scheduled_job(ScheduledJob job, bool copy_recipe) {
  co_return co_await add_job(state_, std::move(job), std::nullopt, copy_recipe);
}

async::Task<SchedulerResult<>> Scheduler::add_scheduled_job_with_recipe(ScheduledJob job, std::string recipe_text,
                                                                        std::filesystem::path recipe_path) {
  co_return co_await add_job(state_, std::move(job), std::make_pair(std::move(recipe_text), std::move(recipe_path)), true);
}

// The cron argument chooses the action: none removes the job for this recipe, or does nothing if
// there is none; a value updates the existing job or adds a new one that runs straight from the
// given path.
async::Task<SchedulerResult<>> Scheduler::schedule_recipe(std::filesystem::path recipe_path,
                                                          std::optional<std::string> cron) {
  const std::string source = base::to_valid_utf8(recipe_path.string());
  std::optional<std::string> found;
  {
    auto guard = co_await state_->jobs_mutex.lock();
    for (const auto& [id, entry] : state_->jobs) {
      // Matches the stored path text exactly. Jobs added with a private copy carry the copy's path
      // in `source`, so the path of their original does not find them.
      if (entry.job.source == source) {
        found = id;
        break;
      }
    }
  }
  if (!cron) {
    if (found) co_return co_await remove_scheduled_job(*found, false);
    co_return SchedulerResult<>{};
  }
  if (found) co_return co_await update_schedule(*found, *cron);
  std::string stem = recipe_path.stem().string();
  if (!recipe_path.has_filename() || stem.empty() || !base::is_valid_utf8(stem)) stem = "unnamed";
  ScheduledJob job;
  {
    auto guard = co_await state_->jobs_mutex.lock();
    job.id = stem;
    // Takes the first free name: for "report.yaml" that is "report", then "report_1", "report_2"
    // and so on. The lock is released before the add, so add_job still checks for an id taken in
    // between.
    for (int n = 1; state_->jobs.count(job.id); ++n) job.id = stem + "_" + std::to_string(n);
  }
  job.source = source;
  job.cron = std::move(*cron);
  co_return co_await add_job(state_, std::move(job), std::nullopt, false);
}

async::Task<std::vector<ScheduledJob>> Scheduler::list_scheduled_jobs() {
  // Keeps the state alive over the suspensions below, independent of the Scheduler object.
  auto state = state_;
  // Sync with the file: take in jobs another process added, drop the ones it removed.
  std::error_code ec;
  // Stays empty when the file is missing, blank or cannot be decoded. The sync is then skipped, so
  // a bad file does not empty the table.
  std::optional<std::vector<ScheduledJob>> stored;
  if (std::filesystem::exists(state->storage_path, ec)) {
    if (auto text = read_file(state->storage_path, nullptr); text && !base::trim_whitespace(*text).empty()) {
      if (auto decoded = decode_file_text(*text)) stored = without_repeats(std::move(*decoded), state->storage_path);
    }
  }
  if (stored) {
    std::vector<ScheduledJob> added;
    std::vector<std::pair<std::string, std::string>> dropped;
    std::set<std::string> ids;
    for (const auto& job : *stored) ids.insert(job.id);
    {
      auto guard = co_await state->jobs_mutex.lock();
      for (const auto& job : *stored) {
        // Only collected under the lock. Recipe checks and task building happen after it is
        // released, which is why the id is looked up again before the insert.
        if (!state->jobs.count(job.id)) added.push_back(job);
      }
      for (const auto& [id, entry] : state->jobs) {
        if (!ids.count(id) && state->known.count(id) && !entry.job.currently_running) dropped.emplace_back(id, entry.task_id);
      }
    }
    for (auto& job : added) {
      if (!recipe_exists(job.source)) {
        log::warn(kLogTarget, fmt::format("Skipping sync of job '{}': recipe file not found at {}", job.id, job.source));
        continue;
      }
      auto task = create_cron_task(*state, job);
      if (!task) {
        log::error(kLogTarget, fmt::format("Failed to create cron task for '{}' during sync: {}", job.id, task.error().text()));
        continue;
      }
      const std::string task_id = register_task(state, std::move(*task));
      auto guard = co_await state->jobs_mutex.lock();
      if (state->jobs.count(job.id)) {
        log::warn(kLogTarget, fmt::format("Job '{}' was added meanwhile; its second cron task is dropped", job.id));
        remove_task(*state, task_id);
        continue;
      }
      // The job now counts as seen in the file, so a later absence there is read as a removal by
      // another process.
      state->known.insert_or_assign(job.id, job);
      std::string id = job.id;
    state->jobs.emplace(std::move(id), Entry{task_id, std::move(job)});
    }
    for (const auto& [id, task_id] : dropped) {
      remove_task(*state, task_id);
      auto guard = co_await state->jobs_mutex.lock();
      if (auto it = state->jobs.find(id); it != state->jobs.end() && !it->second.job.currently_running) state->jobs.erase(it);
      state->known.erase(id);
    }
  }
  std::vector<ScheduledJob> out;
  {
    auto guard = co_await state->jobs_mutex.lock();
    for (const auto& [id, entry] : state->jobs) out.push_back(entry.job);
  }
  // std::map orders by byte already.
  co_return out;
}

// The entry goes and the id is noted in `removed_here` under one lock, so a save by another
// coroutine cannot restore the job from the file. A run under way is not cancelled.
async::Task<SchedulerResult<>> Scheduler::remove_scheduled_job(std::string id, bool remove_recipe) {
  std::string task_id;
  std::string source;
  {
    auto guard = co_await state_->jobs_mutex.lock();
    auto it = state_->jobs.find(id);
    if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
    task_id = it->second.task_id;
    source = it->second.job.source;
    state_->jobs.erase(it);
    state_->removed_here.insert(id);
  }
  remove_task(*state_, task_id);
  if (remove_recipe) {
    std::error_code ec;
    if (std::filesystem::exists(source, ec)) {
      // `source` is the private copy for jobs added with one, but the user's own recipe file for
      // the rest.
      std::filesystem::remove(source, ec);
      if (ec) co_return scheduler_error(Kind::StorageError, ec.message());
    }
  }
  co_return co_await persist_jobs(state_);
}

// Sets only the flag; fire_job reads it at each due time. run_now does not look at it, so a paused
// job can still be started by hand.
async::Task<SchedulerResult<>> Scheduler::pause_schedule(std::string id) {
  {
    auto guard = co_await state_->jobs_mutex.lock();
    auto it = state_->jobs.find(id);
    if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
    if (it->second.job.currently_running) {
      co_return scheduler_error(Kind::AnyhowError, fmt::format("Cannot pause running schedule '{}'", id));
    }
    it->second.job.paused = true;
  }
  co_return co_await persist_jobs(state_);
}

async::Task<SchedulerResult<>> Scheduler::unpause_schedule(std::string id) {
  {
    auto guard = co_await state_->jobs_mutex.lock();
    auto it = state_->jobs.find(id);
    if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
    it->second.job.paused = false;
  }
  co_return co_await persist_jobs(state_);
}

// Awaits the whole run and returns its session id, unlike a cron firing, which nobody waits for.
async::Task<SchedulerResult<std::string>> Scheduler::run_now(std::string id) {
  ScheduledJob job;
  {
    auto guard = co_await state_->jobs_mutex.lock();
    auto it = state_->jobs.find(id);
    if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
    if (it->second.job.currently_running) {
      co_return scheduler_error(Kind::AnyhowError, fmt::format("Job '{}' is already running", id));
    }
    // Set under the same lock as the check above, so a second call or a cron firing finds the job
    // taken.
    it->second.job.currently_running = true;
    it->second.job.process_start_time = state_->clock->now();
    job = it->second.job;
  }
  TOVAN_CO_TRY_VOID(co_await persist_jobs(state_));
  async::CancellationSource token;
  {
    auto guard = co_await state_->running_mutex.lock();
    // The map gets a copy while `token` stays here. The check after the run relies on both sharing
    // one cancellation state.
    state_->running.insert_or_assign(id, token);
  }
  auto result = co_await run_job(state_, std::move(job), token.token());
  // Read straight after the run, so a kill that arrives during the bookkeeping below does not turn
  // a finished run into a cancelled one.
  const bool cancelled = token.is_cancelled();
  {
    auto guard = co_await state_->running_mutex.lock();
    state_->running.erase(id);
  }
  {
    auto guard = co_await state_->jobs_mutex.lock();
    if (auto it = state_->jobs.find(id); it != state_->jobs.end()) {
      clear_marks(it->second.job);
      it->second.job.last_run = state_->clock->now();
    }
  }
  TOVAN_CO_TRY_VOID(co_await persist_jobs(state_));
  // Has to come before the result is looked at: run_scheduled_job leaves its loop on cancellation
  // and still returns a session id, so a killed run would otherwise pass for a success.
  if (cancelled) co_return scheduler_error(Kind::AnyhowError, fmt::format("Job '{}' was successfully cancelled", id));
  if (!result) co_return scheduler_error(Kind::AnyhowError, fmt::format("Job '{}' failed: {}", id, result.error().display_chain()));
  co_return std::move(*result);
}

async::Task<SchedulerResult<std::vector<std::pair<std::string, session_record::Session>>>> Scheduler::sessions(
    std::string id, std::size_t limit) {
  auto listed = co_await state_->sessions->list_sessions();
  if (!listed) co_return scheduler_error(Kind::StorageError, listed.error().message);
  std::vector<std::pair<std::string, session_record::Session>> out;
  for (auto& s : *listed) {
    // The pair copies the id into its first member before the session is moved into the second, so
    // the id is still intact when it is read.
    if (s.schedule_id && *s.schedule_id == id) out.emplace_back(s.id, std::move(s));
  }
  // Newest first, with ties left in the order of the listing. The cut to `limit` must follow the
  // sort, or it could drop recent sessions.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second.created_at > b.second.created_at; });
  if (out.size() > limit) out.resize(limit);
  co_return out;
}

// The lock is released while the new task is built, so the entry is looked up again before it is
// changed. An unchanged expression returns early, without a new task or a save.
async::Task<SchedulerResult<>> Scheduler::update_schedule(std::string id, std::string cron) {
  ScheduledJob updated;
  std::string old_task;
  {
    auto guard = co_await state_->jobs_mutex.lock();
    auto it = state_->jobs.find(id);
    if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
    if (it->second.job.currently_running) {
      co_return scheduler_error(Kind::AnyhowError, fmt::format("Cannot update running schedule '{}'", id));
    }
    if (it->second.job.cron == cron) co_return SchedulerResult<>{};
    updated = it->second.job;
    updated.cron = cron;
    old_task = it->second.task_id;
  }
  // The new task is built before anything changes, so a bad expression leaves the job as it was.
  TOVAN_CO_TRY(auto task, create_cron_task(*state_, updated));
  remove_task(*state_, old_task);
  const std::string task_id = register_task(state_, std::move(task));
  {
    auto guard = co_await state_->jobs_mutex.lock();
    if (auto it = state_->jobs.find(id); it != state_->jobs.end()) {
      it->second.job.cron = std::move(cron);
      it->second.task_id = task_id;
    } else {
      // The job was removed in the meantime. Its new task is already registered and would go on
      // firing without an entry, so it is withdrawn.
      remove_task(*state_, task_id);
    }
  }
  co_return co_await persist_jobs(state_);
}

// Requests the cancellation and clears the marks without waiting for the run to end. The run
// finishes on its own, and its clean-up accepts that the source and the marks are already gone.
async::Task<SchedulerResult<>> Scheduler::kill_running_job(std::string id) {
  {
    auto guard = co_await state_->jobs_mutex.lock();
    auto it = state_->jobs.find(id);
    if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
    if (!it->second.job.currently_running) {
      co_return scheduler_error(Kind::AnyhowError, fmt::format("Schedule '{}' is not running", id));
    }
  }
  std::optional<async::CancellationSource> token;
  {
    auto guard = co_await state_->running_mutex.lock();
    if (auto it = state_->running.find(id); it != state_->running.end()) {
      // Taken out of the map under the lock and cancelled after it is released, so whatever reacts
      // to the cancellation can lock `running_mutex` itself.
      token = std::move(it->second);
      state_->running.erase(it);
    }
  }
  if (token) token->cancel();
  {
    auto guard = co_await state_->jobs_mutex.lock();
    auto it = state_->jobs.find(id);
    if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
    clear_marks(it->second.job);
  }
  co_return co_await persist_jobs(state_);
}

async::Task<SchedulerResult<std::optional<std::pair<std::string, SystemTime>>>> Scheduler::get_running_job_info(
    std::string id) {
  auto guard = co_await state_->jobs_mutex.lock();
  auto it = state_->jobs.find(id);
  if (it == state_->jobs.end()) co_return scheduler_error(Kind::JobNotFound, id);
  const auto& job = it->second.job;
  std::optional<std::pair<std::string, SystemTime>> info;
  // All three marks are required. A job that has started but not yet recorded its session gives an
  // empty result, just like an idle one; only an unknown id is an error.
  if (job.currently_running && job.current_session_id && job.process_start_time) {
    info.emplace(*job.current_session_id, *job.process_start_time);
  }
  co_return info;
}

}  // namespace tovan::scheduler
