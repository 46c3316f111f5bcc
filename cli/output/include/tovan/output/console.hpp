#pragma once
// Where terminal output goes and what the terminal behind it can do. Every printer of
// this library writes through the current console; the process's own (standard streams,
// facts read from the file descriptors) serves unless a caller installs another one, as
// tests do to capture output and to pretend a terminal.

#include <functional>
#include <iosfwd>
#include <optional>

#include "tovan/os/environment.hpp"

namespace tovan::output {

struct Console {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  bool out_is_tty = false;
  bool err_is_tty = false;
  bool in_is_tty = false;
  // The environment: NO_COLOR and the variables read from the environment only.
  const os::Environment* environment = nullptr;
  // The width of the terminal showing standard output, asked anew at each use.
  std::function<std::optional<unsigned>()> width;

  [[nodiscard]] bool no_color() const;
  // Escape sequences are written only to a terminal and only without NO_COLOR.
  [[nodiscard]] bool colour_out() const { return out_is_tty && !no_color(); }
  [[nodiscard]] bool colour_err() const { return err_is_tty && !no_color(); }
  [[nodiscard]] std::optional<unsigned> terminal_width() const { return width ? width() : std::nullopt; }
  [[nodiscard]] const os::Environment& env() const;
};

// The console the printers use now.
[[nodiscard]] const Console& console();
// The process's standard streams and terminal facts.
[[nodiscard]] const Console& process_console();

// Installs a console for its lifetime, for every thread; the previous one comes back
// afterwards. Not meant to be nested across threads.
class ScopedConsole {
public:
  explicit ScopedConsole(const Console& console);
  ~ScopedConsole();
  ScopedConsole(const ScopedConsole&) = delete;
  ScopedConsole& operator=(const ScopedConsole&) = delete;

private:
  const Console* previous_;
};

// Standard output and error flushed; a failure (a closed pipe) is ignored.
void flush_out();

}  // namespace tovan::output
