// `tovan schedule` through the built program: the cron check and guide, adding with its
// refusals, listing, removing, the sessions of a job and run-now against a loopback
// provider.
#include <fstream>
#include <sstream>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/cli/commands/schedule.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so each one has its own server and its own
// daily.yaml. Every command runs the built program separately, so what one call leaves for the
// next, such as jobs, recipe copies and sessions, has to come from files on disk.
class ScheduleProgram : public ProgramTest {
protected:
  // The recipe has to be on disk before the first add, which names it by default. The temporary
  // stream closes at the end of its statement, so the text is flushed by then. Both "say hi" and
  // the scripted reply are searched for later in the exported session.
  ScheduleProgram() {
    std::ofstream(root() / "daily.yaml") << "title: daily\ndescription: d\nprompt: say hi\n";
    server.handle(chat_handler(text_answer("Hi from the schedule.")));
  }

  // Given just to the run-now calls that must not fail for lack of a provider. The other commands
  // run without it, and one run-now omits it on purpose to see the configuration error.
  std::map<std::string, std::string> provider_env() { return openai_env(server.url()); }

  // Where the program keeps schedule.json: the one data folder under the root.
  fs::path data_dir() {
    // The data folder is recognised by its child named "sessions", at whatever depth it lies. With
    // no such entry the result is an empty path, and anything appended to it becomes a relative
    // path.
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (entry.path().filename() == "sessions") return entry.path().parent_path();
    }
    return {};
  }

  // Returns the raw output without checking it, so the same helper serves accepted and refused
  // adds. The default source is a bare file name, the one the constructor wrote.
  os::ProcessOutput add(std::string id, std::string cron, std::string source = "daily.yaml") {
    return tovan({"schedule", "add", "--schedule-id", id, "--cron", cron, "--recipe-source", source});
  }

  // The line comes first on standard output even when the add is then refused, so expected texts
  // are built as this line plus whatever follows. The source appears as typed, not as a resolved
  // path.
  static std::string debug_line(std::string_view id, std::string_view cron, std::string_view source = "daily.yaml") {
    return "[CLI Debug] Scheduling job ID: " + std::string(id) + ", Cron: " + std::string(cron) +
           ", Recipe Source Path: " + std::string(source) + "\n";
  }

  // Members are constructed before the constructor's body runs, so the handler can be installed
  // there, and the server lives until the test's last command has finished.
  loopback::Server server;
};

// The fixed tail of the warning for a wrong number of fields. The case puts the first line, which
// quotes the expression, in front of it.
const char* const kUnusual =
    "   Common formats:\n"
    "   - 5 fields: '0 * * * *' (minute hour day month weekday)\n"
    "   - 6 fields: '0 0 * * * *' (second minute hour day month weekday)\n"
    "   - Shorthand: '@hourly', '@daily', '@weekly', '@monthly'\n";

TEST_F(ScheduleProgram, TheCronGuideAndTheServiceNoticesAreFixedTexts) {
  auto help = tovan({"schedule", "cron-help"});
  EXPECT_EQ(help.status.code, 0);
  // The guide is the text the command library holds; its frame is checked here.
  const std::string guide = commands::cron_help_text();
  // Checking the library's text for its start, a few sample lines, its end and its length keeps
  // the test short. The comparison with the program's output below then carries these findings
  // over to what is printed.
  EXPECT_TRUE(guide.starts_with("📅 Cron Expression Guide for tovan Scheduler\n"
                                "===========================================\n\n"));
  for (const char* line : {"  @hourly         - Every hour (same as \"0 * * * *\")\n",
                           "  │ │ │ │ ┌───── day of week (0 - 7, Sunday = 0 or 7)\n",
                           "  @yearly   - Once a year (0 0 1 1 *)\n"}) {
    EXPECT_NE(guide.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(guide.ends_with("--cron \"0 9 * * 1\" --recipe-source summary.yaml\n"));
  // The newline count notices a line added to or dropped from the middle of the guide, which the
  // sampled lines would miss. A deliberate change in its length has to change this number too.
  EXPECT_EQ(std::count(guide.begin(), guide.end(), '\n'), 54);
  EXPECT_EQ(help.stdout_text, guide);
  for (const char* sub : {"services-status", "services-stop"}) {
    auto notice = tovan({"schedule", sub});
    EXPECT_EQ(notice.status.code, 0);
    EXPECT_EQ(notice.stdout_text,
              "Service management has been removed as Temporal scheduler is no longer supported.\n"
              "The built-in scheduler runs within the tovan process and requires no external services.\n");
  }
  // Uses the short name `sched`, so the alias is covered together with the text for an empty list.
  auto empty = tovan({"sched", "list"});
  EXPECT_EQ(empty.status.code, 0) << empty.stderr_text;
  EXPECT_EQ(empty.stdout_text, "No scheduled jobs found.\n");
}

// Two separate judgements meet here: the check prints its opinion of the expression's shape to
// standard output and lets the add go on, then the scheduler parses the expression and alone
// decides whether the job is accepted.
TEST_F(ScheduleProgram, TheCronCheckWarnsAndTheSchedulerDecides) {
  struct Case {
    std::string id, cron, check;
    std::string error;  // empty: the add succeeds
  };
  // The cases separate the two stages. "61 * * * * *" has six fields and passes the check, yet
  // seconds end at 59, so the scheduler refuses it. "@Daily" fails both: shorthands are
  // case-sensitive, and the scheduler then counts it as one field.
  const Case cases[] = {
      {"five", "0 9 * * *", "✅ Using standard 5-field cron format: 0 9 * * *\n", ""},
      {"six", "0 0 9 * * 1", "✅ Using 6-field cron format with seconds: 0 0 9 * * 1\n", ""},
      {"minute", "* * * * *",
       "✅ Using standard 5-field cron format: * * * * *\n"
       "⚠️  This will run every minute! Did you mean:\n"
       "   - '0 * * * *' for every hour?\n"
       "   - '0 0 * * *' for every day?\n",
       ""},
      {"three", "0 9 *", std::string("⚠️  Unusual cron format detected: '0 9 *'\n") + kUnusual,
       "Error: Failed to add job 'three' to scheduler\n\nCaused by:\n    Invalid cron string: Invalid cron expression "
       "'0 9 *': expected 5 or 6 fields, got 3\n"},
      {"range", "61 * * * * *", "✅ Using 6-field cron format with seconds: 61 * * * * *\n",
       "Error: Failed to add job 'range' to scheduler\n\nCaused by:\n    Invalid cron string: ParseSchedule\n"},
      {"odd", "@Daily",
       "⚠️  Unknown cron shorthand '@Daily'. Valid options: @yearly, @annually, @monthly, @weekly, @daily, @midnight, "
       "@hourly\n",
       "Error: Failed to add job 'odd' to scheduler\n\nCaused by:\n    Invalid cron string: Invalid cron expression "
       "'@Daily': expected 5 or 6 fields, got 1\n"},
  };
  for (const auto& c : cases) {
    auto out = add(c.id, c.cron);
    // An empty `error` serves twice: it marks the case as accepted and also demands that nothing
    // was written to standard error, even where the check printed a warning.
    EXPECT_EQ(out.stderr_text, c.error) << c.cron;
    if (c.error.empty()) {
      EXPECT_EQ(out.status.code, 0) << c.cron;
      // The copy is named after the job ID and not after its source: daily.yaml added as "five"
      // becomes five.yaml. Several jobs can therefore share one source without overwriting each
      // other's copy.
      const auto copy = data_dir() / "scheduled_recipes" / (c.id + ".yaml");
      EXPECT_EQ(out.stdout_text, debug_line(c.id, c.cron) + c.check + "Scheduled job '" + c.id +
                                     "' added. Recipe expected at \"" + copy.string() + "\"\n");
    } else {
      EXPECT_EQ(out.status.code, 1) << c.cron;
      EXPECT_EQ(out.stdout_text, debug_line(c.id, c.cron) + c.check);
      // The copy of the recipe stays behind a refused expression.
      EXPECT_TRUE(fs::exists(data_dir() / "scheduled_recipes" / (c.id + ".yaml"))) << c.cron;
    }
  }
  // Only the accepted jobs are in the file, the five-field one as given.
  auto listed = tovan({"schedule", "list"});
  EXPECT_EQ(listed.status.code, 0) << listed.stderr_text;
  const auto recipes = data_dir() / "scheduled_recipes";
  // The whole text is compared, so a refused job that had slipped into the list would show. The
  // order is by ID, not by time of adding: "six" was added before "minute" but is listed after it.
  EXPECT_EQ(listed.stdout_text, "Scheduled Jobs:\n"
                                "- ID: five\n  Status: ⏹️  IDLE\n  Cron: 0 9 * * *\n  Recipe Source (in store): " +
                                    (recipes / "five.yaml").string() +
                                    "\n  Last Run: Never\n"
                                    "- ID: minute\n  Status: ⏹️  IDLE\n  Cron: * * * * *\n  Recipe Source (in store): " +
                                    (recipes / "minute.yaml").string() +
                                    "\n  Last Run: Never\n"
                                    "- ID: six\n  Status: ⏹️  IDLE\n  Cron: 0 0 9 * * 1\n  Recipe Source (in store): " +
                                    (recipes / "six.yaml").string() + "\n  Last Run: Never\n");
}

// The shorthands the check confirms are the ones the scheduler takes; the job keeps the
// text as written.
TEST_F(ScheduleProgram, EveryConfirmedShorthandIsAdded) {
  const char* shorthands[] = {"@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight", "@hourly"};
  for (std::string cron : shorthands) {
    // Dropping the "@" turns "@daily" into the ID "daily", which is distinct for each shorthand
    // and is a plain file name, as an ID must be to name the recipe copy.
    const std::string id = cron.substr(1);
    auto out = add(id, cron);
    EXPECT_EQ(out.status.code, 0) << cron << out.stderr_text;
    EXPECT_EQ(out.stderr_text, "") << cron;
    EXPECT_NE(out.stdout_text.find("✅ Using cron shorthand: " + cron + "\n"), std::string::npos) << out.stdout_text;
  }
  auto listed = tovan({"schedule", "list"});
  EXPECT_EQ(listed.status.code, 0) << listed.stderr_text;
  for (std::string cron : shorthands) {
    // ID, status and cron are matched as one run of text, so each shorthand must stand under its
    // own job. Finding it anywhere in the list would not show that.
    EXPECT_NE(listed.stdout_text.find("- ID: " + cron.substr(1) + "\n  Status: ⏹️  IDLE\n  Cron: " + cron + "\n"),
              std::string::npos)
        << listed.stdout_text;
  }
}

TEST_F(ScheduleProgram, RefusedAddsTouchNothingTheyShouldNot) {
  auto empty = add("e", "");
  EXPECT_EQ(empty.status.code, 1);
  // Nothing follows the debug line: an empty expression is refused before the format check prints
  // anything, unlike the malformed ones, which get a warning first.
  EXPECT_EQ(empty.stdout_text, debug_line("e", ""));
  EXPECT_EQ(empty.stderr_text, "Error: Cron expression cannot be empty\n");
  EXPECT_FALSE(fs::exists(data_dir() / "schedule.json"));

  // The filler alone is 1048577 bytes, one over the limit of 1048576. It is a YAML comment, so
  // size is the only thing wrong with this recipe.
  std::ofstream(root() / "big.yaml") << "prompt: x\n" << std::string(1048577, '#');
  // The byte e9 begins a multi-byte sequence in UTF-8, but a newline follows it, so the file is
  // not valid UTF-8 although the same bytes are fine as Latin-1.
  std::ofstream(root() / "latin1.yaml") << "prompt: caf\xe9\n";
  std::ofstream(root() / "no_prompt.yaml") << "title: t\ndescription: d\n";
  struct Case {
    std::string id, source, error;
  };
  // Each case has one fault. The cron expression passed below is valid for all of them, and the
  // last case pairs a good recipe with an ID containing a slash.
  const Case cases[] = {
      {"m", "missing.yaml",
       "Error: Error with recipe source: Recipe file not found: missing.yaml: No such file or directory. Path: "
       "missing.yaml\n"},
      {"b", "big.yaml", "Error: Error with recipe source: Recipe file exceeds the 1048576 byte limit. Path: big.yaml\n"},
      {"l", "latin1.yaml", "Error: Error with recipe source: Invalid YAML recipe. Path: latin1.yaml\n"},
      {"n", "no_prompt.yaml",
       "Error: Error with recipe source: Invalid recipe: Recipe must specify at least one of `instructions` or "
       "`prompt`.. Path: no_prompt.yaml\n"},
      {"a/b", "daily.yaml",
       "Error: Failed to add job 'a/b' to scheduler\n\nCaused by:\n    Scheduler operation failed: Job ID 'a/b' cannot "
       "name a recipe copy: it must be a plain file name\n"},
  };
  for (const auto& c : cases) {
    auto out = add(c.id, "0 0 9 * * *", c.source);
    EXPECT_EQ(out.status.code, 1) << c.source;
    EXPECT_EQ(out.stderr_text, c.error) << c.source;
  }
  EXPECT_FALSE(fs::exists(data_dir() / "schedule.json"));
  // Had "a/b" been used as a path, its copy would have needed a folder "a" here, so the missing
  // folder shows the ID was refused before anything was created for it.
  EXPECT_FALSE(fs::exists(data_dir() / "scheduled_recipes" / "a"));

  // Each parameter is split at its first "=" only: "b=x=y" gives the name b and the value x=y, and
  // "c=" gives an empty value. They are stored as pairs in the order given.
  auto with_params = tovan({"schedule", "add", "--schedule-id", "daily", "--cron", "0 0 9 * * *", "--recipe-source",
                             "daily.yaml", "--params", "a=1", "--params", "b=x=y", "--params", "c="});
  ASSERT_EQ(with_params.status.code, 0) << with_params.stderr_text;
  const std::string before = read_file(data_dir() / "schedule.json");
  auto stored = json::parse(before);
  ASSERT_TRUE(stored) << before;
  EXPECT_EQ((*stored)[0]["parameters"].dump(), R"([["a","1"],["b","x=y"],["c",""]])");
  // The job points at its own copy of the recipe, while recipe_base_dir keeps the folder of the
  // original. That folder is stored in canonical form, so the expected value has to be resolved
  // the same way.
  EXPECT_EQ((*stored)[0]["source"], (data_dir() / "scheduled_recipes" / "daily.yaml").string());
  EXPECT_EQ((*stored)[0]["recipe_base_dir"], fs::canonical(root()).string());
  // The second add uses another hour, so replacing the job would change the file. Comparing the
  // text with the snapshot taken before shows that the refusal left it byte for byte as it was.
  auto taken = add("daily", "0 0 10 * * *");
  EXPECT_EQ(taken.status.code, 1);
  EXPECT_EQ(taken.stderr_text, "Error: Job with ID 'daily' already exists.\n");
  EXPECT_EQ(read_file(data_dir() / "schedule.json"), before);
}

TEST_F(ScheduleProgram, ListRemoveSessionsAndRunNow) {
  ASSERT_EQ(add("a", "0 0 9 * * *").status.code, 0);
  ASSERT_EQ(add("B", "0 0 9 * * *").status.code, 0);
  auto listed = tovan({"schedule", "list"});
  // "B" is 0x42 and "a" is 0x61, so B comes first although it was added second. A case-insensitive
  // order or the order of adding would both put "a" first.
  EXPECT_LT(listed.stdout_text.find("- ID: B\n"), listed.stdout_text.find("- ID: a\n"));  // byte order

  auto missing = tovan({"schedule", "remove", "--id", "nope"});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_EQ(missing.stdout_text, "");
  EXPECT_EQ(missing.stderr_text, "Error: Job with ID 'nope' not found.\n");
  auto removed = tovan({"schedule", "remove", "--id", "B"});
  EXPECT_EQ(removed.stdout_text, "Scheduled job 'B' removed. Associated recipe was kept.\n");
  EXPECT_TRUE(fs::exists(data_dir() / "scheduled_recipes" / "B.yaml"));

  EXPECT_EQ(tovan({"schedule", "run-now", "--schedule-id", "nope"}).stderr_text, "Error: Job with ID 'nope' not found.\n");
  // Without a provider the run fails, and says so.
  auto unconfigured = tovan({"schedule", "run-now", "--schedule-id", "a"});
  EXPECT_EQ(unconfigured.status.code, 1);
  EXPECT_EQ(unconfigured.stderr_text,
            "Error: Failed to run schedule 'a' now: Scheduler operation failed: Job 'a' failed: Configuration value not "
            "found: TOVAN_PROVIDER\n");

  auto ran = tovan({"schedule", "run-now", "--schedule-id", "a"}, provider_env());
  ASSERT_EQ(ran.status.code, 0) << ran.stderr_text;
  const std::string prefix = "Successfully triggered schedule 'a'. New session ID: ";
  ASSERT_TRUE(ran.stdout_text.starts_with(prefix)) << ran.stdout_text;
  // The ID is what follows the prefix, less one character for the closing newline. The sessions
  // and export commands below need it exactly.
  const std::string session_id = ran.stdout_text.substr(prefix.size(), ran.stdout_text.size() - prefix.size() - 1);

  auto sessions = tovan({"schedule", "sessions", "--schedule-id", "a"});
  EXPECT_EQ(sessions.status.code, 0) << sessions.stderr_text;
  // Comparing the full text also shows that the earlier run without a provider is not listed as a
  // session of this job. The two messages are the recipe's prompt and the scripted reply.
  EXPECT_EQ(sessions.stdout_text, "Sessions for schedule ID 'a':\n  - Session ID: " + session_id +
                                      ", Messages: 2, Working Dir: " + root().string() +
                                      ", Description: \"Scheduled job: a\", Schedule ID: \"a\"\n");
  // A limit of zero is taken literally, not as "no limit": the session above still exists, but the
  // answer is the same as for a job that has none.
  EXPECT_EQ(tovan({"schedule", "sessions", "--schedule-id", "a", "--limit", "0"}).stdout_text,
            "No sessions found for schedule ID 'a'.\n");
  // The session is of type scheduled, the recipe's prompt its one user message.
  auto exported = tovan({"session", "export", "--session-id", session_id, "--format", "json"});
  EXPECT_NE(exported.stdout_text.find("\"session_type\": \"scheduled\""), std::string::npos) << exported.stdout_text;
  EXPECT_NE(exported.stdout_text.find("say hi"), std::string::npos);
  EXPECT_NE(exported.stdout_text.find("Hi from the schedule."), std::string::npos);

  auto after = tovan({"schedule", "list"});
  // B has been removed, so "a" is the only job listed and the absence of "Never" anywhere can be
  // read as its own last run having been recorded.
  EXPECT_EQ(after.stdout_text.find("Last Run: Never"), std::string::npos) << after.stdout_text;
  EXPECT_NE(after.stdout_text.find("Status: ⏹️  IDLE"), std::string::npos);

  // A job whose copied recipe cannot be read fails with the system's reason.
  ASSERT_EQ(add("c", "0 0 9 * * *").status.code, 0);
  // A directory takes the place of the copy, so the path still exists but cannot be read as a
  // file. A provider is supplied, which rules out the configuration error as the cause.
  const auto copied = data_dir() / "scheduled_recipes" / "c.yaml";
  ASSERT_TRUE(fs::remove(copied));
  fs::create_directory(copied);
  auto unreadable = tovan({"schedule", "run-now", "--schedule-id", "c"}, provider_env());
  EXPECT_EQ(unreadable.status.code, 1);
  EXPECT_EQ(unreadable.stderr_text,
            "Error: Failed to run schedule 'c' now: Scheduler operation failed: Job 'c' failed: Is a directory (os "
            "error 21)\n");

  // The extensions a run starts are recorded on its session.
  std::ofstream(root() / "listed.yaml")
      << "title: listed\ndescription: d\nprompt: say hi\nextensions:\n  - type: platform\n    name: todo\n";
  ASSERT_EQ(add("d", "0 0 9 * * *", "listed.yaml").status.code, 0);
  auto with_list = tovan({"schedule", "run-now", "--schedule-id", "d"}, provider_env());
  ASSERT_EQ(with_list.status.code, 0) << with_list.stderr_text;
  const std::string listed_prefix = "Successfully triggered schedule 'd'. New session ID: ";
  ASSERT_TRUE(with_list.stdout_text.starts_with(listed_prefix)) << with_list.stdout_text;
  const std::string listed_id =
      with_list.stdout_text.substr(listed_prefix.size(), with_list.stdout_text.size() - listed_prefix.size() - 1);
  auto recorded = tovan({"session", "export", "--session-id", listed_id, "--format", "json"});
  const auto state = recorded.stdout_text.find("\"enabled_extensions.v0\"");
  ASSERT_NE(state, std::string::npos) << recorded.stdout_text;
  // The search begins at the extension state, so a mention of the name earlier in the export
  // cannot satisfy it.
  EXPECT_NE(recorded.stdout_text.find("\"name\": \"todo\"", state), std::string::npos) << recorded.stdout_text;
}

}  // namespace
}  // namespace tovan::cli::testing
