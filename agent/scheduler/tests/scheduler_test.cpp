// The scheduler under a clock moved by hand and a stand-in for the run: firings and their
// marks in schedule.json, pausing, killing, run-now, and the merge of writes by two
// schedulers over one file.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "tovan/async/runtime.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/base/time.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scheduler/scheduler.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::scheduler {
namespace {

using ::testing::HasSubstr;

// Scheduler time that stands still until a test calls advance. sleep_toward ignores its target and
// returns after 2 ms of real time, so the caller must look at now() again and go back to sleep
// while the due time is still ahead. The value is atomic because the test moves it while scheduler
// tasks read it.
class ManualClock final : public Clock {
public:
  explicit ManualClock(SystemTime start) : now_(start) {}
  [[nodiscard]] SystemTime now() const override { return now_.load(); }
  async::Task<void> sleep_toward(SystemTime) override { co_await async::sleep_for(std::chrono::milliseconds(2)); }
  // Load and store are two separate steps, so this needs one caller at a time; the tests call it
  // from the test body alone.
  void advance(std::chrono::seconds by) { now_.store(now_.load() + by); }

private:
  std::atomic<SystemTime> now_;
};

std::string read(const std::filesystem::path& path) {
  // Binary mode keeps line ends as stored, which the byte-for-byte comparisons rely on. A file
  // that does not open gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const std::filesystem::path& path, std::string_view text) {
  // The temporary stream replaces any old content and closes at the end of the statement, so a
  // read straight after sees the full text.
  std::ofstream(path, std::ios::binary) << text;
}

// Gives a test its own folder, recipe, session store and clock. Schedulers made by open() call the
// runner from held_runner(), which counts starts in runs and holds each run until release is set
// or it is cancelled. Tests move the clock and then poll the file, the log or the counters in real
// time, since firings happen in tasks of the runtime.
class SchedulerTest : public ::testing::Test {
protected:
  // The log capture is shared by the whole process, so lines left by earlier tests are taken and
  // dropped first.
  SchedulerTest() {
    (void)tovan::log_capture::LogCapture::get().take();
    recipe = folder.path() / "daily.yaml";
    write(recipe, "title: daily\ndescription: d\nprompt: say hi\n");
    storage = folder.path() / "data" / "schedule.json";
    // Makes the folder but not schedule.json, so a test can start without a file or write its own.
    std::filesystem::create_directories(storage.parent_path());
    auto opened = session::SessionStorage::create(folder.path() / "data");
    sessions = std::make_shared<session::SessionManager>(opened.value());
  }

  // A run that records its session and waits until released or cancelled.
  JobRunner held_runner() {
    // The parameters are taken by value and so live in the coroutine frame across its waits. The
    // captured this lives in the lambda object instead, so both that object and the fixture must
    // outlast the run.
    return [this](ScheduledJob job, std::function<async::Task<void>(std::string)> record, async::CancellationToken cancel,
                  std::shared_ptr<session::SessionManager>) -> async::Task<Result<std::string>> {
      // Counted before the first wait, so runs tells how many runs have started, not how many have
      // ended.
      runs.fetch_add(1);
      co_await record("session-of-" + job.id);
      while (!release.load() && !cancel.is_cancelled()) co_await async::sleep_for(std::chrono::milliseconds(2));
      // Release and cancellation return the same value, so the "successfully cancelled" error in
      // the kill test comes from the scheduler, not from here.
      co_return "session-of-" + job.id;
    };
  }

  // Tests that move the clock leave fire on; those that just make calls pass false. Schedulers
  // opened in one test share the clock, the session manager and schedule.json, which lets two of
  // them compete over one file.
  std::shared_ptr<Scheduler> open(bool fire = true) {
    SchedulerOptions options;
    options.clock = clock;
    options.fire = fire;
    options.runner = held_runner();
    return runtime.block_on(Scheduler::create(storage, sessions, options)).value();
  }

  // The source is the recipe written by the constructor, so a refusal in a test is not down to a
  // missing recipe.
  ScheduledJob job(std::string id, std::string cron) {
    ScheduledJob j;
    j.id = std::move(id);
    j.source = recipe.string();
    j.cron = std::move(cron);
    return j;
  }

  // Waits (in real time, bounded) until the file satisfies `check`.
  bool file_becomes(const std::function<bool(const std::vector<ScheduledJob>&)>& check) {
    // The coroutine reaches its captures through the temporary lambda, which lives until the end
    // of this statement. That is long enough because block_on returns only once the coroutine is
    // done.
    return runtime.block_on([&]() -> async::Task<bool> {
      // 2500 rounds of 2 ms give a limit of at least five seconds.
      for (int i = 0; i < 2500; ++i) {
        // Text that does not decode counts as "not yet", so a file that is missing or not fully
        // written is polled again.
        auto jobs = decode_jobs(read(storage));
        if (jobs && check(*jobs)) co_return true;
        co_await async::sleep_for(std::chrono::milliseconds(2));
      }
      co_return false;
    }());
  }

  // Waits (in real time, bounded) until a captured log line holds `text`; every line
  // taken meanwhile is kept in `logs`.
  bool logged(std::string_view text) {
    return runtime.block_on([&]() -> async::Task<bool> {
      for (int i = 0; i < 2500; ++i) {
        // Taking removes the lines from the capture; keeping them in logs lets later waits and the
        // final checks still find them.
        for (auto& line : tovan::log_capture::LogCapture::get().take()) logs.push_back(std::move(line));
        // Searches the lines of earlier calls too, so a text that was already seen ends the wait
        // at once.
        if (std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.find(text) != std::string::npos; })) {
          co_return true;
        }
        co_await async::sleep_for(std::chrono::milliseconds(2));
      }
      co_return false;
    }());
  }

  // The tasks the runtime holds while nothing fires. The task of a block_on just returned
  // may still be winding down, so the count is read until it stops falling.
  std::size_t idle_tasks() {
    std::size_t count = runtime.task_count();
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::size_t next = runtime.task_count();
      // Readings of 5, 4, 4 return 4: the drop to 4 becomes the new count, and the next reading no
      // longer falls.
      if (next >= count) return count;
      count = next;
    }
  }

  // Waits (in real time, bounded) until the firings started since `idle` was read have ended.
  bool firings_end(std::size_t idle) {
    // The caller must first know that the firing has begun, for example from its log line. Before
    // that the count is still at idle, and this would return true at once.
    for (int i = 0; i < 5000; ++i) {
      if (runtime.task_count() <= idle) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Gives no sign when the time runs out, so callers check runs afterwards.
  void wait_for_runs(int n) {
    runtime.block_on([&]() -> async::Task<void> {
      for (int i = 0; i < 2500 && runs.load() < n; ++i) co_await async::sleep_for(std::chrono::milliseconds(2));
    }());
  }

  async::Runtime runtime;
  os::TempFolder folder = os::TempFolder::create().value();
  std::filesystem::path recipe;
  std::filesystem::path storage;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(parse_rfc3339("2026-01-01T00:00:05Z").value());
  std::atomic<int> runs{0};
  // Once set it stays set, so runs started later in the same test end without being held.
  std::atomic<bool> release{false};
  std::vector<std::string> logs;
};

TEST_F(SchedulerTest, AFiringMarksTheJobRunningInTheFileThenRecordsItsEnd) {
  auto scheduler = open();
  ASSERT_TRUE(runtime.block_on(scheduler->add_scheduled_job(job("tick", "*/10 * * * * *"), false)));
  EXPECT_EQ(runs.load(), 0);  // no catch-up: nothing is due before the clock moves
  clock->advance(std::chrono::seconds(5));  // 00:00:10, the first due time
  // The take() in the failure text is evaluated only if the assertion fails; on success the log
  // lines stay available for logged() below.
  ASSERT_TRUE(file_becomes([](const auto& jobs) { return jobs.size() == 1 && jobs[0].currently_running; }))
      << read(storage) << ::testing::PrintToString(tovan::log_capture::LogCapture::get().take());
  // The run notes its session once it has one.
  auto info = runtime.block_on([&]() -> async::Task<std::optional<std::pair<std::string, SystemTime>>> {
    // The running mark can reach the file before the run has recorded its session, hence the
    // polling. The outer value is the call's success, the inner one is empty until there is
    // something to report.
    for (int i = 0; i < 2500; ++i) {
      auto got = co_await scheduler->get_running_job_info("tick");
      if (got && *got) co_return **got;
      co_await async::sleep_for(std::chrono::milliseconds(2));
    }
    co_return std::nullopt;
  }());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->first, "session-of-tick");
  // The start is read from the manual clock, which stands at exactly 00:00:10.
  EXPECT_EQ(stored_time(info->second), "2026-01-01T00:00:10Z");
  // A manual run is refused, not queued, while a fired run of the same job goes on.
  auto again = runtime.block_on(scheduler->run_now("tick"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Scheduler operation failed: Job 'tick' is already running");

  // A due time while the run goes on is skipped.
  clock->advance(std::chrono::seconds(10));
  // Waiting for the skip line first gives the count below its meaning: by then the due time
  // 00:00:20 has been dealt with.
  ASSERT_TRUE(logged("Skipping job 'tick' due at 2026-01-01T00:00:20Z")) << ::testing::PrintToString(logs);
  EXPECT_EQ(runs.load(), 1);

  // Released only after the skip was seen; any earlier, the first run could end in time for
  // 00:00:20 to start a second.
  release.store(true);
  // The flag, start time and session id must all be cleared, while last_run stays.
  ASSERT_TRUE(file_becomes([](const auto& jobs) {
    return jobs.size() == 1 && !jobs[0].currently_running && !jobs[0].process_start_time && !jobs[0].current_session_id;
  }));
  const auto stored = decode_jobs(read(storage)).value();
  EXPECT_EQ(stored_time(*stored[0].last_run), "2026-01-01T00:00:10Z");  // the start of that run
  // The completion is logged after the last write.
  EXPECT_TRUE(logged("completed"));
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr("Cron task triggered for job 'tick'")));
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr("Skipping job 'tick' due at 2026-01-01T00:00:20Z")));
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr("Job 'tick' completed")));
}

TEST_F(SchedulerTest, APausedJobOnlyLogsItsTrigger) {
  auto scheduler = open();
  ASSERT_TRUE(runtime.block_on(scheduler->add_scheduled_job(job("p", "*/10 * * * * *"), false)));
  ASSERT_TRUE(runtime.block_on(scheduler->pause_schedule("p")));
  // Taken after the pause, because pausing itself changes the file.
  const std::string before = read(storage);
  (void)tovan::log_capture::LogCapture::get().take();
  // The baseline has to be read before the clock moves, or the firing's own task would be counted
  // as idle.
  const std::size_t idle = idle_tasks();
  clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(logged("Cron task triggered for job 'p'"));
  // The trigger line comes before the firing is over. Waiting for its end gives a wrongly started
  // run or write the chance to show up in the checks below.
  ASSERT_TRUE(firings_end(idle));
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(read(storage), before);
  // Collects what was logged after logged() returned, so that ElementsAre can prove the trigger
  // was the sole line.
  for (auto& line : tovan::log_capture::LogCapture::get().take()) logs.push_back(std::move(line));
  EXPECT_THAT(logs, ::testing::ElementsAre(HasSubstr("Cron task triggered for job 'p'")));
  ASSERT_TRUE(runtime.block_on(scheduler->unpause_schedule("p")));
  // Moves from 00:00:10 to 00:00:20, the next due time after the pause is lifted.
  clock->advance(std::chrono::seconds(10));
  wait_for_runs(1);
  EXPECT_EQ(runs.load(), 1);
  release.store(true);
}

TEST_F(SchedulerTest, KillingARunNowEndsItAsCancelled) {
  auto scheduler = open(false);
  ASSERT_TRUE(runtime.block_on(scheduler->add_scheduled_job(job("k", "0 0 9 * * *"), false)));
  // A known but idle job and an unknown id are refused with different errors.
  auto not_running = runtime.block_on(scheduler->kill_running_job("k"));
  ASSERT_FALSE(not_running);
  EXPECT_EQ(not_running.error().text(), "Scheduler operation failed: Schedule 'k' is not running");
  auto gone = runtime.block_on(scheduler->kill_running_job("gone"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Job ID 'gone' not found.");

  // run_now returns once the run has ended, so the kill has to come from a second task. That task
  // waits for runs to leave zero, since a kill before the start would be refused as not running.
  auto ran = runtime.block_on([&]() -> async::Task<SchedulerResult<std::string>> {
    auto ex = co_await boost::asio::this_coro::executor;
    // The lambda captures nothing: the scheduler pointer is copied into the coroutine's own frame,
    // so the task does not depend on the temporary lambda. started refers to the fixture's runs
    // counter.
    async::spawn(ex, [](std::shared_ptr<Scheduler> s, std::atomic<int>& started) -> async::Task<void> {
      while (started.load() == 0) co_await async::sleep_for(std::chrono::milliseconds(2));
      auto killed = co_await s->kill_running_job("k");
      EXPECT_TRUE(killed);
    }(scheduler, runs));
    co_return co_await scheduler->run_now("k");
  }());
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "Scheduler operation failed: Job 'k' was successfully cancelled");
  const auto stored = decode_jobs(read(storage)).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].currently_running);
  // A cancelled run still counts as the job's last run.
  EXPECT_TRUE(stored[0].last_run);
  EXPECT_FALSE(runtime.block_on(scheduler->get_running_job_info("k")).value());
}

TEST_F(SchedulerTest, BadExpressionsAndTakenIdsAreRefused) {
  auto scheduler = open(false);
  struct Case {
    std::string cron, text;
  };
  // The number of fields picks the message. "61 * * * * *" has six, so it gets as far as the
  // parser and fails there on its seconds. "@Daily" is no shorthand, because case matters, and is
  // counted as one field.
  const Case cases[] = {
      {"0 9 *", "Invalid cron string: Invalid cron expression '0 9 *': expected 5 or 6 fields, got 3"},
      {"61 * * * * *", "Invalid cron string: ParseSchedule"},
      {"@Daily", "Invalid cron string: Invalid cron expression '@Daily': expected 5 or 6 fields, got 1"},
      {"", "Invalid cron string: Invalid cron expression '': expected 5 or 6 fields, got 0"},
  };
  for (const auto& c : cases) {
    auto added = runtime.block_on(scheduler->add_scheduled_job(job("bad", c.cron), false));
    ASSERT_FALSE(added) << c.cron;
    EXPECT_EQ(added.error().text(), c.text);
  }
  // Checked before the first accepted job, whose add creates the file.
  EXPECT_FALSE(std::filesystem::exists(storage));
  ASSERT_TRUE(runtime.block_on(scheduler->add_scheduled_job(job("ok", "*/10 * * * *"), false)));
  auto taken = runtime.block_on(scheduler->add_scheduled_job(job("ok", "0 0 9 * * *"), false));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), "Job ID 'ok' already exists.");
  // A five-field expression is stored as given.
  EXPECT_EQ(decode_jobs(read(storage)).value()[0].cron, "*/10 * * * *");
  // An id that would name a file elsewhere is refused before a copy is written.
  auto escaped = runtime.block_on(scheduler->add_scheduled_job(job("../evil", "0 0 9 * * *"), true));
  ASSERT_FALSE(escaped);
  EXPECT_FALSE(std::filesystem::exists(storage.parent_path() / "evil.yaml"));
  // Not even the folder for recipe copies exists: the earlier adds passed false and asked for no
  // copy, and this one was refused before making it.
  EXPECT_FALSE(std::filesystem::exists(scheduled_recipes_dir(storage)));
}

TEST_F(SchedulerTest, AShorthandFiresAsItsFiveFieldFormAndIsKeptAsWritten) {
  auto scheduler = open();
  ASSERT_TRUE(runtime.block_on(scheduler->add_scheduled_job(job("h", "@hourly"), false)));
  EXPECT_EQ(decode_jobs(read(storage)).value()[0].cron, "@hourly");
  // At 00:59:05 nothing is due, so the wait below is expected to run its full time of about five
  // seconds before the count is checked.
  clock->advance(std::chrono::minutes(59));  // 00:59:05
  wait_for_runs(1);
  EXPECT_EQ(runs.load(), 0);
  clock->advance(std::chrono::minutes(1));  // past 01:00:00
  wait_for_runs(1);
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(SchedulerTest, UpdatingAnExpressionReplacesTheTaskOnlyWhenItChanges) {
  auto scheduler = open();
  ASSERT_TRUE(runtime.block_on(scheduler->add_scheduled_job(job("u", "0 0 9 * * *"), false)));
  const std::string before = read(storage);
  ASSERT_TRUE(runtime.block_on(scheduler->update_schedule("u", "0 0 9 * * *")));
  EXPECT_EQ(read(storage), before);  // the same text: nothing written
  // The new expression is checked before anything is replaced, so both the file and the
  // scheduler's own list keep the old one.
  auto bad = runtime.block_on(scheduler->update_schedule("u", "@every5m"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Invalid cron string: Invalid cron expression '@every5m': expected 5 or 6 fields, got 1");
  EXPECT_EQ(read(storage), before);
  EXPECT_EQ(runtime.block_on(scheduler->list_scheduled_jobs())[0].cron, "0 0 9 * * *");
  // The new task fires on the new expression; the file keeps the text as given.
  ASSERT_TRUE(runtime.block_on(scheduler->update_schedule("u", "*/10 * * * * *")));
  EXPECT_EQ(decode_jobs(read(storage)).value()[0].cron, "*/10 * * * * *");
  // Reaches 00:00:10. The old expression is not due until 09:00, so a run now can come only from
  // the new one.
  clock->advance(std::chrono::seconds(5));
  wait_for_runs(1);
  EXPECT_EQ(runs.load(), 1);
  // The refusals below depend on the job being marked as running, so the mark is awaited first.
  ASSERT_TRUE(file_becomes([](const auto& jobs) { return jobs[0].currently_running; }));
  auto refused = runtime.block_on(scheduler->update_schedule("u", "0 0 10 * * *"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Scheduler operation failed: Cannot update running schedule 'u'");
  EXPECT_EQ(runtime.block_on(scheduler->pause_schedule("u")).error().text(),
            "Scheduler operation failed: Cannot pause running schedule 'u'");
  release.store(true);
  // Lets the run's closing write finish before the test ends.
  ASSERT_TRUE(file_becomes([](const auto& jobs) { return !jobs[0].currently_running; }));
}

TEST_F(SchedulerTest, WritesKeepWhatAnotherSchedulerAddedAndDropWhatItRemoved) {
  auto a = open(false);
  auto b = open(false);
  ASSERT_TRUE(runtime.block_on(a->add_scheduled_job(job("from-a", "0 0 9 * * *"), false)));
  // b was opened before the file existed and has not listed from-a, so its write must take over a
  // job it does not know.
  ASSERT_TRUE(runtime.block_on(b->add_scheduled_job(job("from-b", "0 0 9 * * *"), false)));
  auto ids = [&] {
    std::vector<std::string> out;
    const auto stored = decode_jobs(read(storage)).value();
    for (const auto& j : stored) out.push_back(j.id);
    // Sorted so that the order of jobs in the file does not matter to the comparisons.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"from-a", "from-b"}));
  // b sees from-a at its listing; a removes it; b's next write does not bring it back.
  auto listed = runtime.block_on(b->list_scheduled_jobs());
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_TRUE(runtime.block_on(a->remove_scheduled_job("from-a", false)));
  // b now knows from-a itself, so its write must tell a job that has vanished from the file, which
  // stays removed, from one that it is adding.
  ASSERT_TRUE(runtime.block_on(b->pause_schedule("from-b")));
  EXPECT_EQ(ids(), (std::vector<std::string>{"from-b"}));
  ASSERT_EQ(runtime.block_on(b->list_scheduled_jobs()).size(), 1u);
  // a's write keeps b's pause, which a never changed.
  ASSERT_TRUE(runtime.block_on(a->add_scheduled_job(job("again", "0 0 9 * * *"), false)));
  const auto stored = decode_jobs(read(storage)).value();
  for (const auto& j : stored) {
    if (j.id == "from-b") {
      EXPECT_TRUE(j.paused);
    }
  }
  EXPECT_EQ(ids(), (std::vector<std::string>{"again", "from-b"}));
}

TEST_F(SchedulerTest, AFileThatDoesNotReadKeepsItsBytesBeforeItIsWrittenOver) {
  const std::string broken = "[{\"id\": \"a\", \"source\": \"a.yaml\"}]";  // no cron
  write(storage, broken);
  auto scheduler = open(false);
  // A file that does not decode opens as an empty schedule instead of making create fail.
  EXPECT_TRUE(runtime.block_on(scheduler->list_scheduled_jobs()).empty());
  EXPECT_EQ(read(storage), broken);  // start-up leaves it alone
  // The first write is the moment at which the old bytes must be set aside.
  ASSERT_TRUE(runtime.block_on(scheduler->add_scheduled_job(job("new", "0 0 9 * * *"), false)));
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(storage.parent_path())) {
    // Just the prefix is matched, as the rest of the name is left open; the count below demands
    // exactly one such copy.
    if (entry.path().filename().string().starts_with("schedule.json.unreadable-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read(kept[0]), broken);
  // The new file holds the added job alone; nothing is salvaged from the broken text.
  EXPECT_EQ(decode_jobs(read(storage)).value().size(), 1u);
}

TEST_F(SchedulerTest, StartUpClearsTheMarksOfAnEarlierRunAndSkipsJobsItCannotRegister) {
  // Four entries, of which one can be registered: the first has marks left over from a run, the
  // second names a recipe that does not exist, the third has three cron fields, and the last
  // repeats the first id.
  write(storage, R"([
    {"id": "left", "source": ")" + recipe.string() + R"(", "cron": "0 0 9 * * *", "last_run": "2026-01-01T00:00:00Z",
     "currently_running": true, "current_session_id": "s", "process_start_time": "2026-01-01T00:00:00Z"},
    {"id": "gone", "source": "/nowhere/gone.yaml", "cron": "0 0 9 * * *"},
    {"id": "three", "source": ")" + recipe.string() + R"(", "cron": "0 9 *"},
    {"id": "left", "source": "x", "cron": "0 0 9 * * *"}
  ])");
  auto scheduler = open(false);
  // Start-up finishes inside create, so a single take holds all its lines and no polling is
  // needed. This local hides the fixture's logs.
  auto logs = tovan::log_capture::LogCapture::get().take();
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr("Recipe file /nowhere/gone.yaml not found, skipping job 'gone'")));
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr(
                        "Failed to create cron task for job 'three': Invalid cron string: Invalid cron expression '0 9 *': "
                        "expected 5 or 6 fields, got 3. Skipping.")));
  EXPECT_THAT(logs, ::testing::Contains(HasSubstr("Job 'left' appears more than once")));
  auto listed = runtime.block_on(scheduler->list_scheduled_jobs());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].currently_running);
  // Clearing the running marks leaves the time of the last run alone.
  EXPECT_EQ(stored_time(*listed[0].last_run), "2026-01-01T00:00:00Z");
  const auto stored = decode_jobs(read(storage)).value();
  // Four entries less the repeated "left" make three.
  EXPECT_EQ(stored.size(), 3u);  // the unregistered jobs stay in the file
  for (const auto& j : stored) EXPECT_FALSE(j.currently_running || j.current_session_id || j.process_start_time);
}


// Reading a recipe to keep names the real reason a path does not read.
TEST(ReadAndValidateRecipe, RefusalsNameTheirReason) {
  os::TempFolder folder = os::TempFolder::create().value();
  // A folder with a recipe's extension, so its name gives no ground for refusal.
  const auto dir = folder.path() / "folder.yaml";
  std::filesystem::create_directory(dir);
  const auto dangling = folder.path() / "dangling.yaml";
  // The link's target is never created. Reading follows the link, hence the same message as for a
  // missing file.
  std::filesystem::create_symlink(folder.path() / "gone.yaml", dangling);
  const auto big = folder.path() / "big.yaml";
  // The run of x characters alone equals the limit of 1048576, so the lines before it push the
  // file over. It sits in a YAML comment, which leaves size as the one reason to refuse.
  write(big, "title: t\ndescription: d\nprompt: p\n# " + std::string(1048576, 'x') + "\n");
  const auto not_utf8 = folder.path() / "bad.json";
  // The byte 0xff cannot occur in UTF-8 text.
  write(not_utf8, "\xff");
  const auto invalid = folder.path() / "invalid.yaml";
  // Differs from the good recipe below only in having no prompt.
  write(invalid, "title: t\ndescription: d\n");
  const auto good = folder.path() / "good.yaml";
  write(good, "title: t\ndescription: d\nprompt: p\n");
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir, "Cannot read recipe file: Recipe path must reference a regular file"},
      {dangling, "Cannot read recipe file: No such file or directory"},
      {folder.path() / "missing.yaml", "Cannot read recipe file: No such file or directory"},
      {big, "Recipe file exceeds the 1048576 byte limit"},
      {not_utf8, "Invalid JSON recipe"},
  };
  for (const auto& [path, text] : cases) {
    auto r = read_and_validate_recipe(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, SchedulerError::Kind::RecipeLoadError) << path;
    EXPECT_EQ(r.error().detail, text) << path;
  }
  auto refused = read_and_validate_recipe(invalid);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().detail, HasSubstr("Invalid recipe: "));
  auto read = read_and_validate_recipe(good);
  ASSERT_TRUE(read) << read.error().text();
  // The text comes back exactly as it is in the file, not written anew from the parsed recipe.
  EXPECT_EQ(*read, "title: t\ndescription: d\nprompt: p\n");
}

}  // namespace
}  // namespace tovan::scheduler
