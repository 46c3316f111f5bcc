/*
 * Logs how the user answered a request that the security inspector had flagged, tying the answer
 * to the finding's ID. Nothing is logged when that inspector gave no verdict on the request or its
 * verdict has no finding ID.
 */
#include "tovan/tool_pipeline/security_decision_log.hpp"

#include <algorithm>

#include <tovan/log/log.hpp>
#include <tovan/tool_pipeline/log_target.hpp>
#include <tovan/tool_pipeline/permission_confirmation.hpp>

namespace tovan::tool_pipeline {

void log_security_decision(const std::vector<permission::InspectionResult>& results, const std::string& request_id,
                           conversation::Permission answer) {
  auto security = std::find_if(results.begin(), results.end(), [&](const auto& r) {
    return r.tool_request_id == request_id && r.inspector_name == "security";
  });
  if (security == results.end() || !security->finding_id) {
    return;
  }
  TOVAN_LOG_INFO(kToolExecutionLogTarget, "security finding: user decision",
                 {"monotonic_counter.tovan.prompt_injection_user_decisions", 1},
                 {"security.event_type", "user_decision"},
                 {"security.action", permission_allows(answer) ? "ALLOW" : "BLOCK"},
                 {"security.finding_id", *security->finding_id}, {"tool.request_id", request_id},
                 {"user.decision", std::string(permission_log_name(answer))});
}

}  // namespace tovan::tool_pipeline
