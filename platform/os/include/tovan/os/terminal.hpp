#pragma once
// Facts about the terminal behind the standard streams.

#include <optional>

#include "tovan/os/environment.hpp"

namespace tovan::os {

enum class StdStream { Input = 0, Output = 1, Error = 2 };

[[nodiscard]] bool is_tty(StdStream stream);
[[nodiscard]] bool is_tty_fd(int fd);

// Whether coloured text may be written to the stream: it is a terminal and NO_COLOR is
// not set (any value counts, the empty one included).
[[nodiscard]] bool colour_allowed(StdStream stream, const Environment& env);
[[nodiscard]] bool colour_allowed_fd(int fd, const Environment& env);

// The width in columns: the terminal's own (TIOCGWINSZ), else a positive COLUMNS, else
// nothing.
[[nodiscard]] std::optional<unsigned> terminal_width(StdStream stream, const Environment& env);
[[nodiscard]] std::optional<unsigned> terminal_width_fd(int fd, const Environment& env);

}  // namespace tovan::os
