// Every command line that names a command the program runs leaves one "CLI command
// executed" record naming it; the command line without one is the default session.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "../test_files.hpp"
#include "program_fixture.hpp"

namespace tovan::cli::testing {
namespace {

using CommandRecord = ProgramTest;

TEST_F(CommandRecord, EachRunNamesItsCommandOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
  };
  const std::vector<Case> cases = {{{"info"}, "info"},
                                   {{"session", "list"}, "session"},
                                   {{"completion", "fish"}, "completion"},
                                   {{"schedule", "list"}, "schedule"},
                                   {{"recipe", "list"}, "recipe"},
                                   // No command: the chat, which ends with its empty input.
                                   {{}, "default_session"}};
  // With a configuration the command-less start opens the chat rather than the setup.
  std::filesystem::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml") << "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n";
  for (const auto& c : cases) {
    auto r = tovan(c.args, {{"OPENAI_API_KEY", "sk-test"}, {"OPENAI_HOST", "http://127.0.0.1:9"}});
    ASSERT_EQ(r.status.code, 0) << c.command << r.stderr_text;
  }
  // One log file a process: the records are counted by the command they name.
  std::map<std::string, int> named;
  std::istringstream logs(all_logs(root()));
  for (std::string line; std::getline(logs, line);) {
    if (line.find("\"CLI command executed\"") == std::string::npos) continue;
    EXPECT_NE(line.find("\"monotonic_counter.tovan.cli_commands\":1"), std::string::npos) << line;
    EXPECT_NE(line.find("\"target\":\"tovan_cli::cli\""), std::string::npos) << line;
    const auto at = line.find("\"command\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    const auto start = at + 11;
    ++named[line.substr(start, line.find('"', start) - start)];
  }
  std::map<std::string, int> expected;
  for (const auto& c : cases) ++expected[c.command];
  EXPECT_EQ(named, expected);
}

}  // namespace
}  // namespace tovan::cli::testing
