/*
 * Maps action kinds to upper-case words: Deny reads BLOCK, and RequireApproval shares ALERT with
 * values outside the enumeration.
 */
#include "tovan/permission/tool_inspector.hpp"

namespace tovan::permission {

std::string_view action_log_name(InspectionAction::Kind kind) {
  switch (kind) {
    case InspectionAction::Kind::Allow: return "ALLOW";
    case InspectionAction::Kind::Deny: return "BLOCK";
    case InspectionAction::Kind::RequireApproval: return "ALERT";
  }
  return "ALERT";
}

}  // namespace tovan::permission
