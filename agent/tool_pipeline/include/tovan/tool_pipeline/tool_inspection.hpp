#pragma once
// The agent's inspectors run over each batch of tool calls, one after the other, and
// their verdicts are merged: the permission inspector's verdicts are the base, every
// other inspector can only make a request stricter (deny beats require-approval, which
// beats allow).

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tovan/async/spawn.hpp"
#include "tovan/permission/permission_inspector.hpp"
#include "tovan/permission/permission_level.hpp"

namespace tovan::tool_pipeline {

struct PermissionCheckResult {
  std::vector<conversation::ToolRequest> approved;
  std::vector<conversation::ToolRequest> needs_approval;
  std::vector<conversation::ToolRequest> denied;
};

class ToolInspectionManager {
public:
  // Inspectors run in the order they were added.
  void add_inspector(std::shared_ptr<permission::ToolInspector> inspector);
  [[nodiscard]] const std::vector<std::shared_ptr<permission::ToolInspector>>& inspectors() const {
    return inspectors_;
  }
  // The first inspector named "permission", when it is the permission inspector.
  [[nodiscard]] permission::PermissionInspector* permission_inspector() const;

  // The verdicts of every enabled inspector, grouped in inspector order. A failing
  // inspector is logged and contributes nothing.
  async::Task<std::vector<permission::InspectionResult>> inspect_tools(std::string session_id,
                                                                      std::vector<conversation::ToolRequest> requests,
                                                                      std::vector<conversation::Message> messages,
                                                                      provider::TovanMode mode);
  // Stores the level in the "user" category of the permission inspector's store.
  [[nodiscard]] permission::PermissionResult<> update_permission_manager(std::string_view tool_name,
                                                                         permission::PermissionLevel level);

private:
  std::vector<std::shared_ptr<permission::ToolInspector>> inspectors_;
};

[[nodiscard]] PermissionCheckResult apply_inspection_results_to_permissions(
    std::span<const conversation::ToolRequest> requests, std::span<const permission::InspectionResult> results);

}  // namespace tovan::tool_pipeline
