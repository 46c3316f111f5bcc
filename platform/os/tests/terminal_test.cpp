/*
 * Checks terminal detection, colour permission and width lookup against a real pseudo-terminal
 * and, for contrast, the write end of a pipe. Pty::open supplies the terminal; where it gives
 * nothing, the test is skipped. The window size set on the follower lasts from one check to the
 * next, so the width assertions depend on the order of the ioctl calls.
 */
#include "tovan/os/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "tovan/os/unique_fd.hpp"

namespace tovan::os {
namespace {

// A pseudo-terminal pair: the follower side is a real terminal with a settable size.
struct Pty {
  UniqueFd leader;
  UniqueFd follower;
  static std::optional<Pty> open() {
    UniqueFd m(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The follower can be opened by name only after the leader is granted and unlocked.
    if (!m || ::grantpt(m.get()) != 0 || ::unlockpt(m.get()) != 0) {
      return std::nullopt;
    }
    UniqueFd s(::open(::ptsname(m.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!s) {
      return std::nullopt;
    }
    return Pty{std::move(m), std::move(s)};
  }
};

TEST(Terminal, TtyColourAndWidth) {
  auto pty = Pty::open();
  if (!pty) {
    GTEST_SKIP() << "no pseudo-terminals here";
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd r(fds[0]), w(fds[1]);
  const int tty = pty->follower.get();

  EXPECT_TRUE(is_tty_fd(tty));
  EXPECT_FALSE(is_tty_fd(w.get()));

  struct Case {
    int fd;
    MapEnvironment env;
    bool colour;
  };
  const Case cases[] = {
      {tty, {}, true},
      {tty, {{"NO_COLOR", "1"}}, false},
      {tty, {{"NO_COLOR", ""}}, false},
      {w.get(), {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_allowed_fd(c.fd, c.env), c.colour);
  }

  winsize ws{};
  ws.ws_col = 123;
  ws.ws_row = 40;
  ASSERT_EQ(::ioctl(tty, TIOCSWINSZ, &ws), 0);
  // The size the terminal reports wins over COLUMNS: 123, not 80.
  EXPECT_EQ(terminal_width_fd(tty, MapEnvironment{{"COLUMNS", "80"}}), 123u);
  // Not a terminal: COLUMNS when it is a positive number, else nothing.
  EXPECT_EQ(terminal_width_fd(w.get(), MapEnvironment{{"COLUMNS", "80"}}), 80u);
  EXPECT_EQ(terminal_width_fd(w.get(), MapEnvironment{{"COLUMNS", "0"}}), std::nullopt);
  // The whole value must be a number, so 80x is not read as 80.
  EXPECT_EQ(terminal_width_fd(w.get(), MapEnvironment{{"COLUMNS", "80x"}}), std::nullopt);
  EXPECT_EQ(terminal_width_fd(w.get(), MapEnvironment{}), std::nullopt);
  // A terminal that reports no size falls back too.
  ws.ws_col = 0;
  ASSERT_EQ(::ioctl(tty, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(terminal_width_fd(tty, MapEnvironment{{"COLUMNS", "99"}}), 99u);
}

}  // namespace
}  // namespace tovan::os
