#pragma once
// The user's answer to a call that the security inspector flagged is counted and logged,
// so prompt-injection findings can be followed to what the user did about them.

#include <string>
#include <vector>

#include <tovan/conversation/message.hpp>
#include <tovan/permission/tool_inspector.hpp>

namespace tovan::agent {

void log_security_decision(const std::vector<permission::InspectionResult>& results, const std::string& request_id,
                           conversation::Permission answer);

}  // namespace tovan::agent
