// Runs the real program and checks what a user sees: output, warnings and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tovan/os/child_process.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan {
namespace {

namespace fs = std::filesystem;

os::ProcessOutput run_tovan(std::vector<std::string> args, const fs::path& state_home) {
  os::SpawnOptions options;
  options.argv = {tovan::program_under_test::path()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.set["XDG_STATE_HOME"] = state_home.string();
  // No TOVAN_PATH_ROOT: the folders come from XDG_STATE_HOME and a HOME of the test's own.
  program_under_test::clean_environment(options, state_home / "home");
  auto out = os::run_process(options);
  EXPECT_TRUE(out.has_value());
  if (!out) return os::ProcessOutput{};
  program_under_test::expect_no_crash(out->status, out->stderr_text);
  return *out;
}

TEST(Entry, ExitStatusAndOutputByArguments) {
  auto home = os::TempFolder::create();
  ASSERT_TRUE(home);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string stdout_prefix;
    std::string stderr_prefix;
  };
  const Case cases[] = {
      {{"--version"}, 0, " " TOVAN_VERSION "\n", ""},
      {{"-V"}, 0, " " TOVAN_VERSION "\n", ""},
      {{"--help"}, 0, "An AI agent\n\nUsage: tovan [COMMAND]\n", ""},
      {{"help", "info"}, 0, "Display tovan information\n\nUsage: tovan info", ""},
      // The help command answers about itself.
      {{"help", "--help"}, 0, "Print this message or the help of the given subcommand(s)\n\nUsage: tovan help [COMMAND]...\n", ""},
      {{"help", "help"}, 0, "Print this message or the help of the given subcommand(s)\n\nUsage: tovan help [COMMAND]...\n", ""},
      {{"--no-such-option"}, 2, "", "error: unexpected argument '--no-such-option' found\n\nUsage: tovan"},
      {{"run", "--max-turns", "-1"}, 2, "", "error: a value is required for '--max-turns <NUMBER>'"},
      {{"schedule"}, 2, "", "Manage scheduled jobs\n\nUsage: tovan schedule <COMMAND>"},
      {{"completion", "bash"}, 0, "_tovan() {\n", ""},
      // Only Telegram gateways exist; the type is compared exactly.
      {{"gateway", "start", "Telegram", "--bot-token", "t"}, 1, "", "Error: Unknown gateway type: Telegram\n"},
      // A server without a key refuses to start.
      {{"serve"}, 1, "", "Error: TOVAN_SERVER__SECRET_KEY must be set to start `tovan serve`"},
      {{"s", "--session-id", "x"}, 1, "", "Error: --session-id can only be used with --resume flag\n"},
      // Without a configuration file the first run is the configure dialog, which needs a terminal.
      {{}, 1, "", "Error: tovan configure requires an interactive terminal.\nIf you installed via 'curl ... | bash'"},
      {{"configure"}, 1, "", "Error: tovan configure requires an interactive terminal.\n"},
  };
  for (const auto& c : cases) {
    auto out = run_tovan(c.args, home->path());
    const std::string line = c.args.empty() ? "(nothing)" : c.args[0];
    EXPECT_EQ(out.status.code, c.status) << line;
    EXPECT_EQ(out.stdout_text.substr(0, c.stdout_prefix.size()), c.stdout_prefix) << line;
    EXPECT_EQ(out.stderr_text.substr(0, c.stderr_prefix.size()), c.stderr_prefix) << line;
  }
}

TEST(Entry, ACommandThatRunsWritesOneLogFileUnderTheStateFolder) {
  auto home = os::TempFolder::create();
  ASSERT_TRUE(home);
  auto out = run_tovan({"completion", "bash"}, home->path());
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.stderr_text, "");
  fs::path cli = home->path() / "tovan" / "logs" / "cli";
  ASSERT_TRUE(fs::is_directory(cli));
  int files = 0;
  for (const auto& day : fs::directory_iterator(cli)) {
    for (const auto& file : fs::directory_iterator(day.path())) {
      EXPECT_EQ(file.path().extension(), ".log");
      ++files;
    }
  }
  EXPECT_EQ(files, 1);
}

// Answers of the parser come before the runtime and logging exist: no log folder.
TEST(Entry, HelpVersionAndUsageErrorsWriteNoLog) {
  const std::pair<std::vector<std::string>, int> cases[] = {{{"--version"}, 0}, {{"--help"}, 0}, {{"run", "--bogus"}, 2}};
  for (const auto& [args, status] : cases) {
    auto home = os::TempFolder::create();
    ASSERT_TRUE(home);
    auto out = run_tovan(args, home->path());
    EXPECT_EQ(out.status.code, status) << args.back();
    EXPECT_FALSE(fs::exists(home->path() / "tovan")) << args.back();
  }
}

TEST(Entry, ThePathRootMovesTheLogFolder) {
  auto root = os::TempFolder::create();
  ASSERT_TRUE(root);
  os::SpawnOptions options;
  options.argv = {tovan::program_under_test::path(), "completion", "bash"};
  options.set["TOVAN_PATH_ROOT"] = root->path().string();
  program_under_test::clean_environment(options, root->path());
  auto out = os::run_process(options);
  ASSERT_TRUE(out.has_value());
  program_under_test::expect_no_crash(out->status, out->stderr_text);
  EXPECT_EQ(out->stderr_text, "");
  EXPECT_TRUE(fs::is_directory(root->path() / "state" / "logs" / "cli"));
}

TEST(Entry, LoggingFailureWarnsAndTheCommandStillRuns) {
  auto home = os::TempFolder::create();
  ASSERT_TRUE(home);
  // A plain file where the state folder should be: the log folder cannot be created.
  std::ofstream(home->path() / "tovan") << "not a folder";
  auto out = run_tovan({"completion", "bash"}, home->path());
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.stdout_text.rfind("_tovan() {\n", 0), 0u);
  // The request logger is installed first, so its folder is the first to fail.
  EXPECT_EQ(out.stderr_text.rfind("Warning: Failed to initialize logging: failed to set up logger: ", 0), 0u)
      << out.stderr_text;
  EXPECT_EQ(std::count(out.stderr_text.begin(), out.stderr_text.end(), '\n'), 1);
}

}  // namespace
}  // namespace tovan
