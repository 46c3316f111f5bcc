#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::agent_state_machine {

inline constexpr std::string_view kLogTarget = "tovan::state_machine";
inline constexpr std::string_view kToolApprovalLogTarget = "tovan::agents::state_machine::ops_tool_approval";
inline constexpr std::string_view kToolPairCompactionLogTarget = "tovan::agents::state_machine::ops_tool_pair_compaction";

}  // namespace tovan::agent_state_machine
