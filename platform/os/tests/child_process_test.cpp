/*
 * Runs real programs such as cat, env and sh to pin down how children are started, fed, waited for
 * and killed. run_process serves the cases that need only the collected output and exit status.
 * ChildProcess::spawn is used where the child must stay alive under the test's control, or where
 * starting it should fail. A process that is not our own child cannot be waited for, so its end is
 * read from /proc instead.
 */
#include "tovan/os/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tovan/os/temp_file.hpp"

namespace tovan::os {
namespace {

SpawnOptions sh(std::string script) { return SpawnOptions{.argv = {"/bin/sh", "-c", std::move(script)}}; }

// True once `pid` no longer runs: gone, or a zombie waiting for its new parent to reap it.
bool ended_within(pid_t pid, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  // Polling against a steady clock keeps the limit right even if the wall clock is changed
  // meanwhile.
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No readable stat entry means that the process has been reaped.
    if (!stat || !std::getline(stat, line)) {
      return true;
    }
    // The command name sits in parentheses and may itself contain spaces or ")", so the search
    // starts from the end. In "42 (a) b) Z 1" the last ")" is followed by a space and then the
    // state letter, at close + 2.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ChildProcess, PipesRoundTripAndStatus) {
  // The length is given because of the embedded NUL: 9 + 1 + 7 = 17 bytes.
  const std::string input("line one\n\0binary\n", 17);
  auto cat = run_process({.argv = {"cat"}}, input);
  ASSERT_TRUE(cat) << cat.error().display();
  EXPECT_EQ(cat->stdout_text, input);
  EXPECT_TRUE(cat->status.success());

  struct Case {
    std::string script;
    ExitStatus status;
    std::string out, err;
  };
  // The third script signals its own shell, so the status must carry a signal rather than an exit
  // code.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", {.code = 3}, "out\n", "err\n"},
      {"exit 0", {.code = 0}, "", ""},
      {"kill -TERM $$", {.signal = SIGTERM}, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run_process(sh(c.script));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->status, c.status) << c.script << ": " << r->status.describe();
    EXPECT_EQ(r->stdout_text, c.out);
    EXPECT_EQ(r->stderr_text, c.err);
  }
  EXPECT_EQ(ExitStatus{.code = 3}.describe(), "exit code 3");
  EXPECT_EQ(ExitStatus{.signal = SIGKILL}.describe(), "signal 9 (Killed)");
}

TEST(ChildProcess, LargeOutputAndUnreadInputDoNotBlockOrKillUs) {
  // More than a pipe holds in both directions at once.
  std::string big(1 << 20, 'z');
  // cat writes while it is still reading. A parent that sent all of the input before reading any
  // output would block on a full pipe, with cat blocked on the other one.
  auto echo = run_process({.argv = {"cat"}}, big);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->stdout_text.size(), big.size());
  // The child exits without reading: the write sees EPIPE, not a SIGPIPE that would end us.
  auto ignore = run_process({.argv = {"true"}}, big);
  ASSERT_TRUE(ignore) << ignore.error().display();
  EXPECT_TRUE(ignore->status.success());
}

TEST(ChildProcess, EnvironmentControl) {
  MapEnvironment base{{"KEEP", "k"}, {"DROP", "d"}, {"OVER", "old"}};
  struct Case {
    SpawnOptions options;
    std::string expected;
  };
  // env prints variables in the order it receives them, so the expected text also fixes the order:
  // sorted by name. The second case shows removal and override on top of the base, the third that
  // clearing drops the base but not the set values. None of these environments has a PATH, yet env
  // must still be found.
  Case cases[] = {
      {{.argv = {"env"}, .base_environment = &base}, "DROP=d\nKEEP=k\nOVER=old\n"},
      {{.argv = {"env"}, .base_environment = &base, .remove = {"DROP"}, .set = {{"OVER", "new"}}},
       "KEEP=k\nOVER=new\n"},
      {{.argv = {"env"}, .base_environment = &base, .clear_environment = true, .set = {{"ONLY", "1"}}},
       "ONLY=1\n"},
      {{.argv = {"env"}, .clear_environment = true}, ""},
  };
  for (auto& c : cases) {
    auto r = run_process(c.options);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->stdout_text, c.expected);
  }
  // Without a base the child inherits this process's environment.
  ASSERT_EQ(::setenv("TOVAN_CHILD_TEST", "inherited", 1), 0);
  auto r = run_process(sh("printf %s \"$TOVAN_CHILD_TEST\""));
  ::unsetenv("TOVAN_CHILD_TEST");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "inherited");

  // In an environment block, name "A=B" with value "x" would read as A with value "B=x", so such a
  // name has to be refused.
  auto bad = ChildProcess::spawn({.argv = {"env"}, .set = {{"A=B", "x"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Failed to spawn `env`: invalid environment variable name `A=B`");
}

TEST(ChildProcess, WorkingFolderAndProgramLookup) {
  auto dir = TempFolder::create();
  ASSERT_TRUE(dir);
  auto pwd = run_process({.argv = {"pwd"}, .working_folder = dir->path()});
  ASSERT_TRUE(pwd);
  EXPECT_EQ(pwd->stdout_text, dir->path().string() + "\n");

  // The program is looked up in the child's PATH.
  auto script = dir->path() / "tovan-test-tool";
  std::ofstream(script) << "#!/bin/sh\necho found\n";
  ::chmod(script.c_str(), 0755);
  // The first PATH entry does not hold the tool, so the search must go on to the second. The
  // folder is new and only in the child's PATH, so a lookup in the parent's would not find it.
  auto found = run_process({.argv = {"tovan-test-tool"}, .set = {{"PATH", "/nowhere:" + dir->path().string()}}});
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(found->stdout_text, "found\n");

  // The failure has to come back from spawn itself, not later as an exit status of the child.
  auto missing = ChildProcess::spawn({.argv = {"tovan-no-such-program"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Failed to find program `tovan-no-such-program`: No such file or directory");
  auto plain = dir->path() / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  // A path with a slash is not searched for in PATH. The file exists but mode 0644 has no execute
  // bit, hence a permission error rather than "not found".
  auto not_exec = ChildProcess::spawn({.argv = {plain.string()}});
  ASSERT_FALSE(not_exec);
  EXPECT_EQ(not_exec.error().code, std::errc::permission_denied);
  // The program is a valid one, so the error can only stem from the working folder.
  auto no_dir = ChildProcess::spawn({.argv = {"true"}, .working_folder = dir->path() / "missing"});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().code, std::errc::no_such_file_or_directory);
  // Default options have an empty argv, which leaves nothing to run.
  EXPECT_FALSE(ChildProcess::spawn({}));
}

TEST(ChildProcess, OnlyStandardStreamsAreInherited) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // A descriptor below 3 would be a standard stream, and the test would prove nothing.
  ASSERT_GE(leaked, 3);
  // `$$` is the spawned shell's pid; an inherited extra descriptor would add a line to this
  // listing.
  auto r = run_process(sh("ls /proc/$$/fd"));
  ::close(leaked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout_text, "0\n1\n2\n");
}

TEST(ChildProcess, OwnGroupWaitTryWaitAndSignal) {
  auto child = ChildProcess::spawn({.argv = {"sleep", "100"}, .stdin_mode = Stdio::Null});
  ASSERT_TRUE(child);
  // A group id equal to the pid means that the child leads its own group, so kill_group does not
  // hit the test runner.
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  // Two layers: the outer result tells whether the query worked, the inner optional is empty while
  // the child still runs.
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child->kill_group(SIGTERM));
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_TRUE(child->finished());
  // Signalling a reaped child is a no-op, not a shot at a reused pid.
  EXPECT_TRUE(child->kill_group(SIGKILL));
}

TEST(ChildProcess, ReleaseKillsTheWholeGroup) {
  pid_t grandchild = 0;
  pid_t child_pid = 0;
  {
    // The shell prints the pid of its background sleep and then waits, so both processes are alive
    // when the scope ends.
    auto child = ChildProcess::spawn(
        {.argv = {"/bin/sh", "-c", "sleep 100 & echo $!; wait"}, .stdout_mode = Stdio::Pipe});
    ASSERT_TRUE(child) << child.error().display();
    child_pid = child->pid();
    std::string line;
    char c = 0;
    // Reading stops at the newline because the sleep holds the pipe open too: waiting for end of
    // input would take its full 100 seconds.
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') {
      line += c;
    }
    grandchild = std::stoi(line);
    ASSERT_EQ(::kill(grandchild, 0), 0) << "the grandchild should run before the release";
  }
  // The child itself was reaped by the release; the grandchild was killed with it.
  EXPECT_EQ(::kill(child_pid, 0), -1);
  EXPECT_TRUE(ended_within(grandchild, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tovan::os
