#pragma once
// Taking the terminal for a while: raw key-by-key input for the line editor, and the
// foreground handed to a child (an editor) so that it may read the terminal itself.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "tovan/os/error.hpp"

namespace tovan::os {

// Key-by-key input without echo or signal keys on a terminal; the earlier settings come
// back when it goes out of scope.
class RawTerminalMode {
public:
  [[nodiscard]] static Result<RawTerminalMode> enter(int fd);
  RawTerminalMode(RawTerminalMode&& o) noexcept;
  RawTerminalMode& operator=(RawTerminalMode&&) = delete;
  RawTerminalMode(const RawTerminalMode&) = delete;
  RawTerminalMode& operator=(const RawTerminalMode&) = delete;
  ~RawTerminalMode();

  // How many bytes were waiting when raw mode began, typed while the terminal was still
  // in line mode: there the terminal had already turned Enter into a line feed.
  [[nodiscard]] std::size_t line_mode_input() const { return line_mode_input_; }

private:
  struct Saved;
  RawTerminalMode(int fd, std::unique_ptr<Saved> saved, std::size_t line_mode_input);
  int fd_ = -1;
  std::unique_ptr<Saved> saved_;
  std::size_t line_mode_input_ = 0;
};

// Makes a process group the terminal's foreground group (and wakes it, in case it tried to
// read before it got there); the caller's group gets the terminal back when it goes out of
// scope. Does nothing when `fd` is no terminal or the caller does not hold its foreground.
class ForegroundHandover {
public:
  ForegroundHandover(int fd, pid_t group);
  ForegroundHandover(const ForegroundHandover&) = delete;
  ForegroundHandover& operator=(const ForegroundHandover&) = delete;
  ~ForegroundHandover();

private:
  int fd_ = -1;
  pid_t previous_ = -1;
};

// Bytes ready on `fd` within the timeout (none: zero bytes read); nothing at end of input,
// or once `wake` (when not -1) becomes readable.
[[nodiscard]] Result<std::optional<std::string>> read_available(int fd, std::chrono::milliseconds timeout,
                                                                int wake = -1);

}  // namespace tovan::os
