// The `schedule` command and the sub-commands that manage the scheduler's jobs.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

namespace {

// One definition of the ID option for the four sub-commands that need it, so that they differ in
// help text alone. The first string is the key that from_matches looks up, the second is the long
// flag --schedule-id, and --id is accepted as a hidden alias.
Arg schedule_id(std::string help) {
  return Arg::option("schedule_id", "schedule-id").hidden_alias("id").needed().help_text(std::move(help));
}

}  // namespace

// Declares the grammar that from_matches later reads. The two are tied together by plain strings:
// a sub-command name or argument key changed here must be changed there too, since the compiler
// cannot notice a mismatch. The key list passed to group repeats the arguments added to that
// sub-command.
void SchedulerCommand::add_subcommands(CommandDef& cmd) {
  CommandDef add("add");
  add.group("Add", {"schedule_id", "cron", "recipe_source", "params"});
  add.arg(schedule_id("Unique ID for the recurring scheduled job"));
  add.arg(Arg::option("cron", "cron")
              .needed()
              .help_text("Cron expression for the schedule")
              .long_help_text("Cron expression for when to run the job. Examples:\n"
                              "  '0 * * * *'     - Every hour at minute 0\n"
                              "  '0 */2 * * *'   - Every 2 hours\n"
                              "  '@hourly'       - Every hour (shorthand)\n"
                              "  '0 9 * * *'     - Every day at 9:00 AM\n"
                              "  '0 9 * * 1'     - Every Monday at 9:00 AM\n"
                              "  '0 0 1 * *'     - First day of every month at midnight"));
  add.arg(Arg::option("recipe_source", "recipe-source")
              .needed()
              .help_text("Recipe source (path to file, or base64 encoded recipe string)"));
  // Repeated --params options are collected into a list, each converted to a KeyValue.
  // from_matches asks for the same type with take_list<KeyValue>, so converter and reader have to
  // change together.
  add.arg(Arg::option("params", "params")
              .value("KEY=VALUE")
              .append()
              .convert(convert::key_value())
              .help_text("Recipe parameter in KEY=VALUE format (can be specified multiple times)"));
  add.describe("Add a new scheduled job");
  cmd.subcommand(std::move(add));

  CommandDef list("list");
  list.group("List");
  list.describe("List all scheduled jobs");
  cmd.subcommand(std::move(list));

  CommandDef remove("remove");
  remove.group("Remove", {"schedule_id"});
  remove.arg(schedule_id("ID of the scheduled job to remove (removes the recurring schedule)"));
  remove.describe("Remove a scheduled job by ID");
  cmd.subcommand(std::move(remove));

  CommandDef sessions("sessions");
  sessions.group("Sessions", {"schedule_id", "limit"});
  sessions.arg(schedule_id("ID of the schedule"));
  // Neither needed nor given a default, so the value may be absent and is read as an optional
  // std::uint64_t.
  sessions.arg(Arg::option("limit", "limit")
                   .short_letter('l')
                   .convert(convert::unsigned_number())
                   .help_text("Maximum number of sessions to return"));
  sessions.describe("List sessions created by a specific schedule");
  cmd.subcommand(std::move(sessions));

  CommandDef run_now("run-now");
  run_now.group("RunNow", {"schedule_id"});
  run_now.arg(schedule_id("ID of the schedule to run"));
  run_now.describe("Run a scheduled job immediately");
  cmd.subcommand(std::move(run_now));

  // These three take no arguments, so a loop over name, group and description is enough.
  // std::tuple deduces const char* for each literal, which gives the entries one common type
  // although the strings differ in length.
  for (auto [name, group, about] : {std::tuple{"services-status", "ServicesStatus", "[Deprecated] Check status of scheduler services"},
                                    std::tuple{"services-stop", "ServicesStop", "[Deprecated] Stop scheduler services"},
                                    std::tuple{"cron-help", "CronHelp", "Show cron expression examples and help"}}) {
    CommandDef sub(name);
    sub.group(group);
    sub.describe(about);
    cmd.subcommand(std::move(sub));
  }
}

// Turns the chosen sub-command into the matching alternative of SchedulerCommand. The arguments
// are read from sm, the matches of the sub-command, and not from m, which belongs to the parent
// command.
Extracted<SchedulerCommand> SchedulerCommand::from_matches(Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  // These names refer into sub, so sub has to stay alive until the function returns.
  auto& [name, sm] = *sub;
  if (name == "add") {
    TOVAN_TRY(auto id, take_required<std::string>(sm, "schedule_id"));
    TOVAN_TRY(auto cron, take_required<std::string>(sm, "cron"));
    TOVAN_TRY(auto source, take_required<std::string>(sm, "recipe_source"));
    // The values fill Add by position. ID, cron and source are all strings, so swapping two of
    // them would still compile.
    return SchedulerCommand{Add{std::move(id), std::move(cron), std::move(source), take_list<KeyValue>(sm, "params")}};
  }
  if (name == "list") {
    return SchedulerCommand{List{}};
  }
  // These three share the required ID, which is read once. After the two inner tests the remaining
  // case is sessions, the one that also has a limit.
  if (name == "remove" || name == "run-now" || name == "sessions") {
    TOVAN_TRY(auto id, take_required<std::string>(sm, "schedule_id"));
    if (name == "remove") {
      return SchedulerCommand{Remove{std::move(id)}};
    }
    if (name == "run-now") {
      return SchedulerCommand{RunNow{std::move(id)}};
    }
    return SchedulerCommand{Sessions{std::move(id), sm.take_one<std::uint64_t>("limit")}};
  }
  if (name == "services-status") {
    return SchedulerCommand{ServicesStatus{}};
  }
  if (name == "services-stop") {
    return SchedulerCommand{ServicesStop{}};
  }
  if (name == "cron-help") {
    return SchedulerCommand{CronHelp{}};
  }
  // Reached by a name without a branch above, so a sub-command added to the grammar alone would
  // end here as invalid.
  return std::unexpected(CommandLineError::invalid_subcommand(name));
}

namespace definitions {

CommandDef schedule() {
  CommandDef cmd("schedule");
  cmd.group("Schedule");
  SchedulerCommand::add_subcommands(cmd);
  // Makes a bare "schedule" an error in the grammar; from_matches still has its own branch for a
  // missing sub-command.
  cmd.require_subcommand();
  cmd.describe("Manage scheduled jobs");
  cmd.alias("sched");
  return cmd;
}

}  // namespace definitions

}  // namespace tovan::cli_definition
