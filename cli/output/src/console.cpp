/*
 * Decides which streams, terminal flags and environment the printers use. Callers ask for the
 * current console: an installed one wins, else the process's own, built once on first use from the
 * standard streams. Installing is a pointer swap that the scoped guard undoes when it ends.
 */
#include "tovan/output/console.hpp"

#include <atomic>
#include <iostream>

#include "tovan/os/terminal.hpp"

namespace tovan::output {
namespace {

std::atomic<const Console*> g_installed{nullptr};

}  // namespace

bool Console::no_color() const { return env().get("NO_COLOR").has_value(); }

const os::Environment& Console::env() const {
  return environment != nullptr ? *environment : os::process_environment();
}

const Console& process_console() {
  static const Console console = [] {
    Console c;
    c.out = &std::cout;
    c.err = &std::cerr;
    c.in = &std::cin;
    c.out_is_tty = os::is_tty(os::StdStream::Output);
    c.err_is_tty = os::is_tty(os::StdStream::Error);
    c.in_is_tty = os::is_tty(os::StdStream::Input);
    c.environment = &os::process_environment();
    // Only a terminal has a width: redirected output is never cut to one.
    c.width = []() -> std::optional<unsigned> {
      if (!os::is_tty(os::StdStream::Output)) return std::nullopt;
      return os::terminal_width(os::StdStream::Output, os::process_environment());
    };
    return c;
  }();
  return console;
}

const Console& console() {
  const Console* installed = g_installed.load(std::memory_order_acquire);
  return installed != nullptr ? *installed : process_console();
}

// Only the address is kept, so the console must outlive the guard, and nested guards must end in
// reverse order for the right one to come back.
ScopedConsole::ScopedConsole(const Console& console) : previous_(g_installed.exchange(&console)) {}

ScopedConsole::~ScopedConsole() { g_installed.store(previous_); }

void flush_out() {
  const Console& c = console();
  c.out->flush();
  // clear() drops the error state a failed flush leaves behind; with it set, later writes to the
  // stream would do nothing.
  c.out->clear();
  c.err->flush();
  c.err->clear();
}

}  // namespace tovan::output
