/*
 * Holds the process-wide choice between full and shortened tool output. The setting is looked up
 * once, at the first read or switch, and counts as off when it has no value; after that a switch
 * flips the value in memory and announces it.
 */
#include "tovan/output/full_tool_output.hpp"

#include <optional>
#include <ostream>

#include "tovan/output/console.hpp"
#include "tovan/output/settings.hpp"
#include "tovan/output/style.hpp"

#include <mutex>

namespace tovan::output {
namespace {

// One flag for the process: the session's turns run on any worker of the runtime.
std::mutex flag_lock;
std::optional<bool> value;

// Callers must hold flag_lock, as the first call also fills the value.
bool& flag() {
  if (!value) value = setting_bool("TOVAN_SHOW_FULL_OUTPUT").value_or(false);
  return *value;
}

}  // namespace

bool full_tool_output() {
  std::lock_guard guard(flag_lock);
  return flag();
}

void switch_full_tool_output() {
  bool on = false;
  {
    std::lock_guard guard(flag_lock);
    flag() = !flag();
    // Copied so that the message is printed after the lock is released.
    on = flag();
  }
  if (on) {
    *console().out << out_style("✓ Full tool output enabled - tool parameters will no longer be truncated",
                                Style::Green)
                   << '\n';
  } else {
    *console().out << out_style(
                          "✓ Full tool output disabled - tool parameters will be truncated to fit terminal width",
                          Style::Dim)
                   << '\n';
  }
}

}  // namespace tovan::output
