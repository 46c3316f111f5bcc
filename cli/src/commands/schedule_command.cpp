// `tovan schedule`: the scheduler's jobs from the command line.

#include <cstdio>

#include <fmt/format.h>

#include "tovan/agent/configuration_helpers.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/time.hpp"
#include "tovan/cli/commands/schedule.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/scheduler/cron_expression.hpp"
#include "tovan/scheduler/scheduler.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands {

namespace {

using scheduler::SchedulerError;
using Kind = SchedulerError::Kind;

// Matched whole and case-sensitively by validate_cron_expression, so "@Daily" counts as unknown.
// The warning printed there spells out the same seven names by hand, so a change to this list has
// to be repeated in that text.
constexpr std::string_view kShorthands[] = {"@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight", "@hourly"};

// Job ids, recipe paths and session names (a model's words) come from the store.
Result<void> print(const std::string& text) { return write_clean_stdout(text); }


// Each subcommand that works on jobs opens its own scheduler through here and keeps the returned
// pointer until it has printed its answer. The storage path is looked up first, then the session
// manager, and a failure at either point returns before a scheduler is created.
async::Task<Result<std::shared_ptr<scheduler::Scheduler>>> open_scheduler() {
  auto path = agent::scheduler_storage_path();
  if (!path) co_return std::unexpected(std::move(path.error()).context("Failed to get scheduler storage path"));
  TOVAN_CO_TRY(auto sessions, process_session_manager());
  // This process's scheduler fires nothing: a running server owns the firings.
  scheduler::SchedulerOptions options{.fire = false};
  auto made = co_await scheduler::Scheduler::create(*path, sessions, std::move(options));
  if (!made) co_return std::unexpected(Error::with_causes("Failed to initialize scheduler", {made.error().text()}));
  co_return std::move(*made);
}

// Takes the text after the last dot of the file name, or "yaml" when there is none.
// "jobs/report.yml" gives "yml". In "v1.2/report" the folder is cut off first, so its dot does not
// count and the result is "yaml".
std::string copy_extension(std::string_view source) {
  const auto slash = source.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? source : source.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, not an extension: ".recipe" gives "yaml".
  if (dot == std::string_view::npos || dot == 0) return "yaml";
  return std::string(name.substr(dot + 1));
}

// Checks the expression's text, prints the notes about it and only then opens the scheduler, so a
// blank expression ends the command before the store is touched. The argument is taken by value
// because the coroutine still reads it after its suspension points.
async::Task<Result<void>> add(cli_definition::SchedulerCommand::Add add) {
  std::string out = fmt::format("[CLI Debug] Scheduling job ID: {}, Cron: {}, Recipe Source Path: {}\n", add.schedule_id,
                                add.cron, add.recipe_source);
  // The notes gather in `out` and are printed before the result is looked at, so the user sees the
  // debug line even when the check fails. Warnings about an odd format do not stop the command;
  // only a blank expression does.
  auto checked = validate_cron_expression(add.cron, out);
  if (auto shown = print(out); !shown) co_return shown;
  if (!checked) co_return checked;
  scheduler::ScheduledJob job;
  job.id = add.schedule_id;
  job.source = add.recipe_source;
  job.cron = add.cron;
  // The parameters are moved out and must not be read from `add` again. The id and the source are
  // copied instead, because the messages below still need them.
  job.parameters = std::move(add.params);
  TOVAN_CO_TRY(auto opened, co_await open_scheduler());
  auto added = co_await opened->add_scheduled_job(std::move(job), true);
  if (!added) {
    const auto& e = added.error();
    // Two kinds of failure get a plain message of their own, built from the scheduler's detail
    // text. Other kinds fall through to the general message, which keeps the scheduler's text as
    // its cause.
    if (e.kind == Kind::JobIdExists) co_return fail(fmt::format("Job with ID '{}' already exists.", e.detail));
    if (e.kind == Kind::RecipeLoadError) {
      co_return fail(fmt::format("Error with recipe source: {}. Path: {}", e.detail, add.recipe_source));
    }
    co_return std::unexpected(
        Error::with_causes(fmt::format("Failed to add job '{}' to scheduler", add.schedule_id), {e.text()}));
  }
  // The path shown is worked out here from the id and the source's extension; the scheduler does
  // not report it. Id "daily" with source "a/report.yml" gives "daily.yml" in the scheduled
  // recipes folder. If the scheduler's naming of its copies changes, this line must change with
  // it.
  const auto dir = scheduler::scheduled_recipes_dir(opened->storage_path());
  const auto expected = dir / (add.schedule_id + "." + copy_extension(add.recipe_source));
  co_return print(fmt::format("Scheduled job '{}' added. Recipe expected at {}\n", add.schedule_id, base::debug_quoted(expected.string())));
}

// An empty store is a normal answer and ends in success. Otherwise the whole listing is built in
// one string and written once.
async::Task<Result<void>> list() {
  TOVAN_CO_TRY(auto opened, co_await open_scheduler());
  auto jobs = co_await opened->list_scheduled_jobs();
  if (jobs.empty()) co_return print("No scheduled jobs found.\n");
  std::string out = "Scheduled Jobs:\n";
  for (const auto& job : jobs) {
    // Running wins over paused: a job paused while a run is still under way shows as RUNNING, and
    // as PAUSED once that run has ended.
    const char* status = job.currently_running ? "🟢 RUNNING" : job.paused ? "⏸️  PAUSED" : "⏹️  IDLE";
    const std::string last = job.last_run ? format_rfc3339(*job.last_run) : "Never";
    out += fmt::format("- ID: {}\n  Status: {}\n  Cron: {}\n  Recipe Source (in store): {}\n  Last Run: {}\n", job.id,
                       status, job.cron, job.source, last);
  }
  co_return print(out);
}

// An unknown id gets a short message of its own, while other failures keep the scheduler's text as
// a cause. The id is held by value, since it is used again after the removal has been awaited.
async::Task<Result<void>> remove(std::string id) {
  TOVAN_CO_TRY(auto opened, co_await open_scheduler());
  auto removed = co_await opened->remove_scheduled_job(id, false);
  if (!removed) {
    if (removed.error().kind == Kind::JobNotFound) co_return fail(fmt::format("Job with ID '{}' not found.", id));
    co_return std::unexpected(
        Error::with_causes(fmt::format("Failed to remove job '{}' from scheduler", id), {removed.error().text()}));
  }
  co_return print(fmt::format("Scheduled job '{}' removed. Associated recipe was kept.\n", id));
}

async::Task<Result<void>> sessions(cli_definition::SchedulerCommand::Sessions command) {
  TOVAN_CO_TRY(auto opened, co_await open_scheduler());
  // Without a limit on the command line, at most 50 sessions are asked for.
  const std::size_t limit = command.limit ? static_cast<std::size_t>(*command.limit) : 50;
  auto listed = co_await opened->sessions(command.schedule_id, limit);
  if (!listed) {
    co_return fail(fmt::format("Failed to get sessions for schedule '{}': {}", command.schedule_id, listed.error().text()));
  }
  // No sessions is reported as success, not as an error; a failed lookup has already returned
  // above.
  if (listed->empty()) co_return print(fmt::format("No sessions found for schedule ID '{}'.\n", command.schedule_id));
  std::string out = fmt::format("Sessions for schedule ID '{}':\n", command.schedule_id);
  for (const auto& [id, session] : *listed) {
    // A session without a schedule id is shown with an empty quoted value, so every entry keeps
    // the same fields.
    out += fmt::format("  - Session ID: {}, Messages: {}, Working Dir: {}, Description: \"{}\", Schedule ID: {}\n", id,
                       session.message_count, session.working_dir, session.name, base::debug_quoted(session.schedule_id.value_or("")));
  }
  co_return print(out);
}

// On success the scheduler's answer is the id of the session it started, which is printed so that
// the user can find the run. An unknown job id is told apart from other failures, whose text is
// passed on.
async::Task<Result<void>> run_now(std::string id) {
  TOVAN_CO_TRY(auto opened, co_await open_scheduler());
  auto ran = co_await opened->run_now(id);
  if (!ran) {
    if (ran.error().kind == Kind::JobNotFound) co_return fail(fmt::format("Job with ID '{}' not found.", id));
    co_return fail(fmt::format("Failed to run schedule '{}' now: {}", id, ran.error().text()));
  }
  co_return print(fmt::format("Successfully triggered schedule '{}'. New session ID: {}\n", id, *ran));
}

}  // namespace

// Sorts the expression by its number of fields and appends notes to `out` without printing them;
// text already in `out` stays. Only a blank expression fails. "0 9 * * 1" has five fields and gets
// the standard note, while an expression of three fields gets the unusual-format warning and still
// succeeds.
Result<void> validate_cron_expression(std::string_view cron, std::string& out) {
  if (base::trim_whitespace(cron).empty()) return fail("Cron expression cannot be empty");
  const std::size_t fields = scheduler::count_cron_fields(cron);
  if (fields == 5) {
    out += fmt::format("✅ Using standard 5-field cron format: {}\n", cron);
  } else if (fields == 6) {
    out += fmt::format("✅ Using 6-field cron format with seconds: {}\n", cron);
  } else if (fields == 1 && cron.front() == '@') {
    // Reading the first character above is valid because blank input has already returned. A
    // single field with a space before the '@' does not start with '@', so it goes to the
    // unusual-format branch.
    if (std::find(std::begin(kShorthands), std::end(kShorthands), cron) != std::end(kShorthands)) {
      out += fmt::format("✅ Using cron shorthand: {}\n", cron);
    } else {
      out += fmt::format(
          "⚠️  Unknown cron shorthand '{}'. Valid options: @yearly, @annually, @monthly, @weekly, @daily, @midnight, @hourly\n",
          cron);
    }
  } else {
    out += fmt::format("⚠️  Unusual cron format detected: '{}'\n", cron);
    out += "   Common formats:\n"
           "   - 5 fields: '0 * * * *' (minute hour day month weekday)\n"
           "   - 6 fields: '0 0 * * * *' (second minute hour day month weekday)\n"
           "   - Shorthand: '@hourly', '@daily', '@weekly', '@monthly'\n";
  }
  if (cron == "* * * * *") {
    out += "⚠️  This will run every minute! Did you mean:\n"
           "   - '0 * * * *' for every hour?\n"
           "   - '0 0 * * *' for every day?\n";
  }
  // Success here means only that the text is not blank. An expression that drew a warning still
  // goes on to add_scheduled_job.
  return {};
}

// One fixed text, separate from the checks above. Its shorthand table names five of the seven
// entries in kShorthands, so a change to the accepted names has to be made here by hand as well.
std::string cron_help_text() {
  return "📅 Cron Expression Guide for tovan Scheduler\n"
         "===========================================\n"
         "\n"
         "🕐 HOURLY SCHEDULES (Most Common Request):\n"
         "  0 * * * *       - Every hour at minute 0 (e.g., 1:00, 2:00, 3:00...)\n"
         "  30 * * * *      - Every hour at minute 30 (e.g., 1:30, 2:30, 3:30...)\n"
         "  0 */2 * * *     - Every 2 hours at minute 0 (e.g., 2:00, 4:00, 6:00...)\n"
         "  0 */3 * * *     - Every 3 hours at minute 0 (e.g., 3:00, 6:00, 9:00...)\n"
         "  @hourly         - Every hour (same as \"0 * * * *\")\n"
         "\n"
         "📅 DAILY SCHEDULES:\n"
         "  0 9 * * *       - Every day at 9:00 AM\n"
         "  30 14 * * *     - Every day at 2:30 PM\n"
         "  0 0 * * *       - Every day at midnight\n"
         "  @daily          - Every day at midnight\n"
         "\n"
         "📆 WEEKLY SCHEDULES:\n"
         "  0 9 * * 1       - Every Monday at 9:00 AM\n"
         "  0 17 * * 5      - Every Friday at 5:00 PM\n"
         "  0 0 * * 0       - Every Sunday at midnight\n"
         "  @weekly         - Every Sunday at midnight\n"
         "\n"
         "🗓️  MONTHLY SCHEDULES:\n"
         "  0 9 1 * *       - First day of every month at 9:00 AM\n"
         "  0 0 15 * *      - 15th of every month at midnight\n"
         "  @monthly        - First day of every month at midnight\n"
         "\n"
         "📝 CRON FORMAT:\n"
         "  Standard 5-field: minute hour day month weekday\n"
         "  ┌───────────── minute (0 - 59)\n"
         "  │ ┌─────────── hour (0 - 23)\n"
         "  │ │ ┌───────── day of month (1 - 31)\n"
         "  │ │ │ ┌─────── month (1 - 12)\n"
         "  │ │ │ │ ┌───── day of week (0 - 7, Sunday = 0 or 7)\n"
         "  │ │ │ │ │\n"
         "  * * * * *\n"
         "\n"
         "🔧 SPECIAL CHARACTERS:\n"
         "  *     - Any value (every minute, hour, day, etc.)\n"
         "  */n   - Every nth interval (*/5 = every 5 minutes)\n"
         "  n-m   - Range (1-5 = 1,2,3,4,5)\n"
         "  n,m   - List (1,3,5 = 1 or 3 or 5)\n"
         "\n"
         "⚡ SHORTHAND EXPRESSIONS:\n"
         "  @yearly   - Once a year (0 0 1 1 *)\n"
         "  @monthly  - Once a month (0 0 1 * *)\n"
         "  @weekly   - Once a week (0 0 * * 0)\n"
         "  @daily    - Once a day (0 0 * * *)\n"
         "  @hourly   - Once an hour (0 * * * *)\n"
         "\n"
         "💡 EXAMPLES:\n"
         "  tovan schedule add --schedule-id hourly-report --cron \"0 * * * *\" --recipe-source report.yaml\n"
         "  tovan schedule add --schedule-id daily-backup --cron \"@daily\" --recipe-source backup.yaml\n"
         "  tovan schedule add --schedule-id weekly-summary --cron \"0 9 * * 1\" --recipe-source summary.yaml\n";
}

// Picks the handler by the alternative held in the command and moves that alternative's data into
// it. The last return serves whatever no branch has matched, so a new subcommand without a branch
// of its own would print the service message instead of failing.
async::Task<Result<void>> handle_schedule_command(cli_definition::SchedulerCommand command) {
  if (auto* a = std::get_if<cli_definition::SchedulerCommand::Add>(&command.value)) co_return co_await add(std::move(*a));
  if (std::holds_alternative<cli_definition::SchedulerCommand::List>(command.value)) co_return co_await list();
  if (auto* r = std::get_if<cli_definition::SchedulerCommand::Remove>(&command.value)) co_return co_await remove(std::move(r->schedule_id));
  if (auto* s = std::get_if<cli_definition::SchedulerCommand::Sessions>(&command.value)) co_return co_await sessions(std::move(*s));
  if (auto* n = std::get_if<cli_definition::SchedulerCommand::RunNow>(&command.value)) co_return co_await run_now(std::move(n->schedule_id));
  // The guide needs no scheduler, so it can be shown even when the store cannot be opened.
  if (std::holds_alternative<cli_definition::SchedulerCommand::CronHelp>(command.value)) co_return print(cron_help_text());
  // services-status and services-stop
  co_return print(
      "Service management has been removed as Temporal scheduler is no longer supported.\n"
      "The built-in scheduler runs within the tovan process and requires no external services.\n");
}

}  // namespace tovan::cli::commands
