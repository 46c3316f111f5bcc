#pragma once
// Turning the verdicts of the tool inspectors into three lists: run now, ask the user,
// refuse. The permission inspector decides first; the others can only tighten.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tovan/conversation/message.hpp>
#include <tovan/permission/tool_inspector.hpp>
#include <tovan/provider/task.hpp>

namespace tovan::agent {

struct PermissionCheckResult {
  std::vector<conversation::ToolRequest> approved;
  std::vector<conversation::ToolRequest> needs_approval;
  std::vector<conversation::ToolRequest> denied;
};

PermissionCheckResult apply_inspection_results(std::span<const conversation::ToolRequest> requests,
                                               std::span<const permission::InspectionResult> results);

// Runs every enabled inspector in order; one that fails is logged and contributes nothing.
provider::Task<std::vector<permission::InspectionResult>> inspect_tools(
    std::vector<std::shared_ptr<permission::ToolInspector>> inspectors, std::string session_id,
    std::vector<conversation::ToolRequest> requests, std::vector<conversation::Message> messages,
    permission::TovanMode mode);

}  // namespace tovan::agent
