#pragma once
// `tovan schedule` (alias `sched`): adds, lists, removes and runs the scheduler's jobs
// from a terminal. Each sub-command opens its own scheduler over schedule.json, which
// builds the jobs' cron tasks (so bad expressions show) but fires none; a running
// `tovan acp --enable-scheduler` picks the changes up at its next listing.

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"
#include "tovan/cli_definition/command_line.hpp"

namespace tovan::cli::commands {

async::Task<Result<void>> handle_schedule_command(cli_definition::SchedulerCommand command);

// The check `schedule add` runs on its --cron text: one confirmation or warning line
// (and three more for "* * * * *") on standard output; only an empty text fails.
[[nodiscard]] Result<void> validate_cron_expression(std::string_view cron, std::string& out);

// The 54 lines of `schedule cron-help`.
[[nodiscard]] std::string cron_help_text();

}  // namespace tovan::cli::commands
