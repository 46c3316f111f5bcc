#include "tovan/os/terminal_mode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "tovan/os/unique_fd.hpp"

namespace tovan::os {
namespace {

TEST(TerminalMode, RawModeComesBackToTheEarlierSettings) {
  UniqueFd leader(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!leader || ::grantpt(leader.get()) != 0 || ::unlockpt(leader.get()) != 0) GTEST_SKIP() << "no pseudo-terminals";
  UniqueFd tty(::open(::ptsname(leader.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(tty);
  termios before{};
  ASSERT_EQ(::tcgetattr(tty.get(), &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    auto raw = RawTerminalMode::enter(tty.get());
    ASSERT_TRUE(raw) << raw.error().display();
    termios now{};
    ASSERT_EQ(::tcgetattr(tty.get(), &now), 0);
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_FALSE(now.c_iflag & ICRNL);

    // Keys arrive one by one, unchanged: a carriage return stays one.
    ASSERT_EQ(::write(leader.get(), "a\r", 2), 2);
    std::string got;
    while (got.size() < 2) {
      auto chunk = read_available(tty.get(), std::chrono::milliseconds(1000));
      ASSERT_TRUE(chunk && *chunk && !(*chunk)->empty());
      got += **chunk;
    }
    EXPECT_EQ(got, "a\r");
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
  w.reset();
  auto end = read_available(r.get(), std::chrono::milliseconds(100));
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);  // end of input
}

}  // namespace
}  // namespace tovan::os
