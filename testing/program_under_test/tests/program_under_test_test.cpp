// The environment a program test starts from and the check of how a run ended, on small
// shell programs.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tovan/os/temp_file.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::program_under_test {
namespace {

// Runs `script` in a shell. A run that could not be started fails the test and yields an empty
// output, so the caller can go on.
os::ProcessOutput shell(const std::string& script) {
  os::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", script};
  auto out = os::run_process(options);
  EXPECT_TRUE(out.has_value());
  return out ? *out : os::ProcessOutput{};
}

// The qualified name is needed, because this overload hides the one of the enclosing namespace.
void expect_no_crash(const os::ProcessOutput& out) { program_under_test::expect_no_crash(out.status, out.stderr_text); }

TEST(ProgramUnderTest, ACrashOrASanitizerReportFailsTheTest) {
  // Pairs each script with text that the failure message has to contain. The first three end the
  // shell itself by a signal; the others exit normally, so only their standard error gives them
  // away.
  const std::pair<const char*, const char*> faults[] = {
      {"kill -SEGV $$", "the program crashed"},
      {"kill -ABRT $$", "the program crashed"},
      {"kill -BUS $$", "the program crashed"},
      {"echo '==7==ERROR: AddressSanitizer: heap-use-after-free' >&2", "ERROR: AddressSanitizer"},
      {"echo '==7==ERROR: LeakSanitizer: detected memory leaks' >&2; exit 23", "ERROR: LeakSanitizer"},
      {"echo 'x.cpp:1:2: runtime error: load of misaligned address' >&2", "runtime error:"},
  };
  for (const auto& [script, said] : faults) {
    SCOPED_TRACE(script);
    const auto out = shell(script);
    // Passes only when exactly one non-fatal failure with that text is raised. The script ran
    // beforehand, so a failure to start it is not swallowed here.
    EXPECT_NONFATAL_FAILURE(expect_no_crash(out), said);
  }
}

TEST(ProgramUnderTest, AnEndSomeoneAskedForOrAnyStatusIsNoCrash) {
  // SIGINT and SIGTERM are not among the crash signals, and `Error: refused` contains none of the
  // sanitizer marks.
  for (const char* script : {"exit 0", "exit 3", "kill -INT $$", "kill -TERM $$", "echo 'Error: refused' >&2; exit 1"}) {
    SCOPED_TRACE(script);
    expect_no_crash(shell(script));
  }
  // A shell's status of a program a signal ended.
  EXPECT_EQ(from_shell_status(139), (os::ExitStatus{.code = std::nullopt, .signal = 11}));
  // Only a status above 128 stands for a signal: 139 gives 139 - 128 = 11, while 1 remains an exit
  // code.
  EXPECT_EQ(from_shell_status(1), (os::ExitStatus{.code = 1, .signal = std::nullopt}));
}

TEST(ProgramUnderTest, TheProgramGetsNoneOfTheCallersOwnSettings) {
  ::setenv("TOVAN_STATE_MACHINE", "true", 1);
  ::setenv("LC_TIME", "C", 1);
  auto home = os::TempFolder::create();
  ASSERT_TRUE(home);
  os::SpawnOptions options;
  options.argv = {"/bin/sh", "-c", "env"};
  options.set = {{"TOVAN_MODE", "auto"}};
  // The merge keeps entries that are already set, so `TOVAN_MODE` survives beside the variables
  // passed on from the caller.
  clean_environment(options, home->path());
  auto out = os::run_process(options);
  ::unsetenv("TOVAN_STATE_MACHINE");
  ::unsetenv("LC_TIME");
  ASSERT_TRUE(out);
  // The added line break lets the first variable be found like the others, by a line break before
  // its name, so that a longer name with the same ending does not match.
  const std::string env = "\n" + out->stdout_text;
  EXPECT_EQ(env.find("TOVAN_STATE_MACHINE"), std::string::npos) << env;
  EXPECT_NE(env.find("\nHOME=" + home->path().string() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nTOVAN_MODE=auto\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nLC_TIME=C\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nPATH="), std::string::npos) << env;
  EXPECT_EQ(env.find("\nUSER="), std::string::npos) << env;
}

}  // namespace
}  // namespace tovan::program_under_test
