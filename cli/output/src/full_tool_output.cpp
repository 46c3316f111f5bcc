#include "tovan/output/full_tool_output.hpp"

#include <optional>
#include <ostream>

#include "tovan/output/console.hpp"
#include "tovan/output/settings.hpp"
#include "tovan/output/style.hpp"

namespace tovan::output {
namespace {

bool& flag() {
  thread_local std::optional<bool> value;
  if (!value) value = setting_bool("TOVAN_SHOW_FULL_OUTPUT").value_or(false);
  return *value;
}

}  // namespace

bool full_tool_output() { return flag(); }

void switch_full_tool_output() {
  bool& on = flag();
  on = !on;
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
