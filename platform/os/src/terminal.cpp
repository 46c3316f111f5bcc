/*
 * Answers whether a stream is a terminal, whether colour may be written to it and how wide it is.
 * The StdStream forms cast the stream to its descriptor number and pass it on.
 */
#include "tovan/os/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>

namespace tovan::os {

bool is_tty_fd(int fd) { return ::isatty(fd) == 1; }

bool is_tty(StdStream stream) { return is_tty_fd(static_cast<int>(stream)); }

bool colour_allowed_fd(int fd, const Environment& env) {
  // Only the presence of NO_COLOR counts, not its value.
  return !env.get("NO_COLOR").has_value() && is_tty_fd(fd);
}

bool colour_allowed(StdStream stream, const Environment& env) {
  return colour_allowed_fd(static_cast<int>(stream), env);
}

std::optional<unsigned> terminal_width_fd(int fd, const Environment& env) {
  winsize ws{};
  // A terminal may report 0 columns when it does not know its size; COLUMNS is tried then too.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
    return ws.ws_col;
  }
  if (auto columns = env.get("COLUMNS")) {
    unsigned n = 0;
    const char* end = columns->data() + columns->size();
    auto [p, ec] = std::from_chars(columns->data(), end, n);
    // The whole value must be a positive number: "80" is taken, "80x" and "0" are not.
    if (ec == std::errc() && p == end && n > 0) {
      return n;
    }
  }
  return std::nullopt;
}

std::optional<unsigned> terminal_width(StdStream stream, const Environment& env) {
  return terminal_width_fd(static_cast<int>(stream), env);
}

}  // namespace tovan::os
