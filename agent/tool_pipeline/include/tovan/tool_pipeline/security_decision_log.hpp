#pragma once
// The user's answer to a call that the security inspector flagged is counted and logged,
// once per answer, so prompt-injection findings can be followed to what the user did.

#include <string>
#include <vector>

#include <tovan/conversation/message.hpp>
#include <tovan/permission/tool_inspector.hpp>

namespace tovan::tool_pipeline {

void log_security_decision(const std::vector<permission::InspectionResult>& results, const std::string& request_id,
                           conversation::Permission answer);

}  // namespace tovan::tool_pipeline
