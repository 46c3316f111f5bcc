#pragma once
// The log targets of this library. Users filter on them with TOVAN_LOG and read them in the log
// files, so their spelling stays; docs/architecture/platform.md maps every target to its folder.

#include <string_view>

namespace tovan::tool_pipeline {

inline constexpr std::string_view kConfirmationLogTarget = "tovan::agents::tool_confirmation_router";
inline constexpr std::string_view kInspectionLogTarget = "tovan::tool_inspection";
inline constexpr std::string_view kPermissionJudgeLogTarget = "tovan::permission::permission_judge";
inline constexpr std::string_view kToolExecutionLogTarget = "tovan::agents::tool_execution";

}  // namespace tovan::tool_pipeline
