/*
 * Exercises raw mode and the foreground handover on pseudo-terminals, so no real terminal is
 * needed. The test plays the keyboard by writing to the leader side, while the code under test
 * works on the follower side. Both raw mode and the handover last as long as their scoped objects,
 * so the checks after each block confirm that the earlier state came back.
 */
#include "tovan/os/terminal_mode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tovan/os/child_process.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/os/unique_fd.hpp"

namespace tovan::os {
namespace {

TEST(TerminalMode, RawModeComesBackToTheEarlierSettings) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test runner's controlling terminal.
  UniqueFd leader(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!leader || ::grantpt(leader.get()) != 0 || ::unlockpt(leader.get()) != 0) GTEST_SKIP() << "no pseudo-terminals";
  UniqueFd tty(::open(::ptsname(leader.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(tty);
  termios before{};
  ASSERT_EQ(::tcgetattr(tty.get(), &before), 0);
  // Echo has to be on beforehand, or finding it off in raw mode would prove nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    auto raw = RawTerminalMode::enter(tty.get());
    ASSERT_TRUE(raw) << raw.error().display();
    termios now{};
    ASSERT_EQ(::tcgetattr(tty.get(), &now), 0);
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG));
    // ICRNL would turn a typed carriage return into a newline.
    EXPECT_FALSE(now.c_iflag & ICRNL);

    // Keys arrive one by one, unchanged: a carriage return stays one.
    ASSERT_EQ(::write(leader.get(), "a\r", 2), 2);
    std::string got;
    // The two bytes may arrive in separate chunks, so they are gathered until both are there.
    while (got.size() < 2) {
      auto chunk = read_available(tty.get(), std::chrono::milliseconds(1000));
      // Three layers are checked: the read worked, input has not ended, and the wait did not run
      // out.
      ASSERT_TRUE(chunk && *chunk && !(*chunk)->empty());
      got += **chunk;
    }
    EXPECT_EQ(got, "a\r");
    // Nothing within the time limit gives an empty string, unlike end of input, which gives an
    // empty optional.
    auto nothing = read_available(tty.get(), std::chrono::milliseconds(10));
    ASSERT_TRUE(nothing && *nothing);
    EXPECT_EQ(**nothing, "");
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(tty.get(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);

  // Not a terminal: no raw mode, and the handover does nothing.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd r(fds[0]), w(fds[1]);
  EXPECT_FALSE(RawTerminalMode::enter(r.get()));
  { ForegroundHandover handover(r.get(), ::getpgrp()); }
  // Closing the only write end is what makes the reader see end of input.
  w.reset();
  auto end = read_available(r.get(), std::chrono::milliseconds(100));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);  // end of input
}

// A child in its own process group reads the terminal only once it holds the foreground;
// without the handover it would be stopped by SIGTTIN.
TEST(TerminalMode, AChildGroupGetsTheForegroundAndGivesItBack) {
  UniqueFd leader(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!leader || ::grantpt(leader.get()) != 0 || ::unlockpt(leader.get()) != 0) GTEST_SKIP() << "no pseudo-terminals";
  const std::string follower = ::ptsname(leader.get());
  auto folder = TempFolder::create().value();
  const auto out = folder.path() / "read.txt";

  const pid_t session = ::fork();
  ASSERT_GE(session, 0);
  if (session == 0) {
    // A new session whose controlling terminal is the pseudo-terminal.
    ::setsid();
    // Opened without O_NOCTTY: on Linux a session leader that has no controlling terminal gains
    // one this way.
    const int tty = ::open(follower.c_str(), O_RDWR);
    // Each step exits with its own code from 10 to 15, so a failure in the parent's final check
    // names the step.
    if (tty < 0) ::_exit(10);
    ::dup2(tty, STDIN_FILENO);
    SpawnOptions options;
    // The argument after the script becomes `$0`, which passes the path without splicing it into
    // the script text.
    options.argv = {"/bin/sh", "-c", "read line; printf '%s' \"$line\" > \"$0\"", out.string()};
    auto child = ChildProcess::spawn(options);
    if (!child) ::_exit(11);
    int code = 12;
    {
      // The block ends the handover before the foreground group is checked again below.
      ForegroundHandover handover(STDIN_FILENO, child->process_group());
      if (::tcgetpgrp(STDIN_FILENO) != child->process_group()) ::_exit(13);
      auto status = child->wait();
      code = status && status->success() ? 0 : 14;
    }
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) ::_exit(15);
    ::_exit(code);
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::write(leader.get(), "typed\n", 6), 6);
  int status = 0;
  pid_t done = 0;
  // At most 100 waits of 50 ms, about 5 seconds, so a child stopped by the terminal fails the test
  // instead of hanging it.
  for (int i = 0; i < 100 && done == 0; ++i) {
    done = ::waitpid(session, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (done == 0) {
    ::kill(session, SIGKILL);
    ::waitpid(session, &status, 0);
    FAIL() << "the child never read the terminal";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // The shell's read strips the newline that completed the line.
  EXPECT_EQ(text.str(), "typed");
}

}  // namespace
}  // namespace tovan::os
