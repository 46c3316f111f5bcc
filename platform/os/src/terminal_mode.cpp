/*
 * Switches a terminal to raw mode, lends it to another process group and reads input from it with
 * a timeout. Both guard objects undo their change when destroyed, and do nothing then if they hold
 * no change to undo. Raw input comes as single bytes, with Ctrl-C and Enter unprocessed, for
 * read_available to pick up.
 */
#include "tovan/os/terminal_mode.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace tovan::os {

struct RawTerminalMode::Saved {
  termios settings{};
};

RawTerminalMode::RawTerminalMode(int fd, std::unique_ptr<Saved> saved, std::size_t line_mode_input)
    : fd_(fd), saved_(std::move(saved)), line_mode_input_(line_mode_input) {}
// The source gives up its descriptor, so the settings are restored once, by the new owner.
RawTerminalMode::RawTerminalMode(RawTerminalMode&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), saved_(std::move(o.saved_)), line_mode_input_(o.line_mode_input_) {}

Result<RawTerminalMode> RawTerminalMode::enter(int fd) {
  auto saved = std::make_unique<Saved>();
  if (::tcgetattr(fd, &saved->settings) != 0) return fail_errno("Failed to read the terminal settings");
  termios raw = saved->settings;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // Without ISIG, Ctrl-C arrives as a byte instead of a signal; without ICANON, input is available
  // before Enter is pressed.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSADRAIN lets pending output finish but keeps unread input, unlike TCSAFLUSH, so keys typed
  // ahead are still there to be counted.
  if (::tcsetattr(fd, TCSADRAIN, &raw) != 0) return fail_errno("Failed to set the terminal to raw mode");
  // Counted at once: what arrives from here on is raw. Only line mode turns Enter into a
  // line feed, so nothing counts when the terminal was not in it.
  int waiting = 0;
  if ((saved->settings.c_lflag & ICANON) == 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
  return RawTerminalMode(fd, std::move(saved), static_cast<std::size_t>(waiting));
}

RawTerminalMode::~RawTerminalMode() {
  if (fd_ >= 0 && saved_) (void)::tcsetattr(fd_, TCSADRAIN, &saved_->settings);
}

ForegroundHandover::ForegroundHandover(int fd, pid_t group) {
  if (::isatty(fd) != 1) return;
  const pid_t current = ::tcgetpgrp(fd);
  // Only a caller in the foreground group may lend the terminal; otherwise it would be taken from
  // whoever has it.
  if (current < 0 || current != ::getpgrp()) return;
  if (::tcsetpgrp(fd, group) != 0) return;
  // Set only after the handover succeeded, so the destructor takes back just what was given. The
  // group is then continued, as it may have stopped on touching the terminal while in the
  // background.
  fd_ = fd;
  previous_ = current;
  (void)::kill(-group, SIGCONT);
}

ForegroundHandover::~ForegroundHandover() {
  if (fd_ < 0) return;
  // Taking the terminal back from the background would stop us with SIGTTOU.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTTOU);
  (void)::pthread_sigmask(SIG_BLOCK, &block, &old);
  (void)::tcsetpgrp(fd_, previous_);
  (void)::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Has three outcomes besides failure: bytes that were read, an empty string when the timeout
// passed, and no value at end of input or when wake became ready. A negative wake means there is
// none, and a negative timeout waits without limit.
Result<std::optional<std::string>> read_available(int fd, std::chrono::milliseconds timeout, int wake) {
  pollfd p[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = wake, .events = POLLIN, .revents = 0}};
  const nfds_t count = wake >= 0 ? 2 : 1;
  int ready = 0;
  do {
    ready = ::poll(p, count, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fail_errno("Failed to wait for terminal input");
  // Wake is looked at first, so it wins even when input is ready too; that input stays unread.
  if (count == 2 && p[1].revents != 0) return std::nullopt;
  if (ready == 0) return std::string();
  char buffer[4096];
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail_errno("Failed to read terminal input");
  if (n == 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace tovan::os
