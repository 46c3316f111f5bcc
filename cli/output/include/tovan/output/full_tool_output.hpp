#pragma once
// Whether tool arguments and results are shown whole: one flag for the process, starting from
// TOVAN_SHOW_FULL_OUTPUT, switched by "/r" and never written back.

namespace tovan::output {

[[nodiscard]] bool full_tool_output();
// Inverts the flag and announces the new state on standard output.
void switch_full_tool_output();

}  // namespace tovan::output
