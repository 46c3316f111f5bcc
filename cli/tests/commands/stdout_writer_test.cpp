// A command's answer that cannot be written whole is a failure, not a success with a
// truncated answer.
#include <fstream>

#include "program_fixture.hpp"
#include "tovan/session/session_record.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

using StdoutWrites = ProgramTest;

// Each command runs with its output sent to a device that refuses all data, and must exit with
// code 1 and name the cause on stderr.
TEST_F(StdoutWrites, AFullDiskEndsTheCommandWithAnError) {
  session_record::Session record;
  record.id = "x";
  record.working_dir = "/w";
  record.name = "Big";
  // Larger than the output buffer, so part of it is written before the failure.
  record.conversation = std::vector<conversation::Message>{
      conversation::Message::user().with_text(std::string(100000, 'x'))};
  auto text = session::session_to_pretty_json(record);
  ASSERT_TRUE(text);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the import reads it.
  std::ofstream(root() / "import.json") << *text;
  const std::string id = imported_session_id(root() / "import.json");
  ASSERT_FALSE(id.empty());

  const std::vector<std::vector<std::string>> commands = {
      {"session", "export", "--session-id", id},
      {"session", "list"},
      {"completion", "bash"},
      {"info"},
      {"term", "init", "bash"},
  };
  for (const auto& args : commands) {
    // With exec the program replaces the shell, so the status checked below is the program's own.
    std::string line = "exec '" + tovan::program_under_test::path() + "'";
    for (const auto& a : args) line += " '" + a + "'";
    os::SpawnOptions options;
    // Opening /dev/full succeeds and writing to it fails with ENOSPC, so the error arises inside
    // the program and not in the shell's redirection.
    options.argv = {"/bin/sh", "-c", line + " > /dev/full"};
    options.working_folder = root();
    options.set["TOVAN_PATH_ROOT"] = root().string();
    program_under_test::clean_environment(options, root());
    auto ran = os::run_process(options);
    ASSERT_TRUE(ran);
    program_under_test::expect_no_crash(ran->status, ran->stderr_text);
    EXPECT_EQ(ran->status.code, 1) << args[0] << " " << args[1] << ": " << ran->stderr_text;
    // rfind with position 0 matches only at the start, so text after the cause is left open.
    EXPECT_EQ(ran->stderr_text.rfind("Error: Failed to write to standard output\n\nCaused by:\n    No space left on device", 0),
              0u)
        << args[0] << " " << args[1] << ": " << ran->stderr_text;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
