/*
 * Maps a user's permission answer to a fixed name for logs and to a plain yes or no, where only
 * the two allowing values count as yes.
 */
#include "tovan/tool_pipeline/permission_confirmation.hpp"

namespace tovan::tool_pipeline {

std::string_view permission_log_name(Permission permission) {
  switch (permission) {
    case Permission::AlwaysAllow: return "AlwaysAllow";
    case Permission::AllowOnce: return "AllowOnce";
    case Permission::Cancel: return "Cancel";
    case Permission::DenyOnce: return "DenyOnce";
    case Permission::AlwaysDeny: return "AlwaysDeny";
  }
  // Reached only with a value outside the listed enumerators.
  return "Cancel";
}

bool permission_allows(Permission permission) {
  return permission == Permission::AlwaysAllow || permission == Permission::AllowOnce;
}

}  // namespace tovan::tool_pipeline
