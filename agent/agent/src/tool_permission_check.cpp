/*
 * Gathers the verdicts of the tool inspectors and sorts a batch of requests into approved, needing
 * approval and denied. inspect_tools runs the enabled inspectors one after another and joins their
 * results. apply_inspection_results then places each request by the verdict of the inspector named
 * "permission", after which the other verdicts can only make that place stricter.
 */
#include "tovan/agent/tool_permission_check.hpp"

#include <algorithm>

#include <tovan/agent/log_target.hpp>
#include <tovan/log/log.hpp>

namespace tovan::agent {
namespace {

using permission::InspectionAction;
using conversation::ToolRequest;

bool contains(const std::vector<ToolRequest>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const ToolRequest& r) { return r.id == id; });
}

void remove(std::vector<ToolRequest>& list, const std::string& id) {
  std::erase_if(list, [&](const ToolRequest& r) { return r.id == id; });
}

}  // namespace

PermissionCheckResult apply_inspection_results(std::span<const ToolRequest> requests,
                                               std::span<const permission::InspectionResult> results) {
  PermissionCheckResult out;
  for (const auto& request : requests) {
    auto it = std::find_if(results.begin(), results.end(), [&](const permission::InspectionResult& r) {
      return r.inspector_name == "permission" && r.tool_request_id == request.id;
    });
    // A request without a permission verdict is treated like RequireApproval, so silence leads to
    // a question and never to a run. If there are several such verdicts for one request, the first
    // decides.
    if (it == results.end() || it->action.kind == InspectionAction::Kind::RequireApproval) {
      out.needs_approval.push_back(request);
    } else if (it->action.kind == InspectionAction::Kind::Allow) {
      out.approved.push_back(request);
    } else {
      out.denied.push_back(request);
    }
  }
  for (const auto& result : results) {
    if (result.inspector_name == "permission") {
      continue;
    }
    auto request = std::find_if(requests.begin(), requests.end(),
                                [&](const ToolRequest& r) { return r.id == result.tool_request_id; });
    // A verdict on a request outside this batch has nothing to act on and is ignored.
    if (request == requests.end()) {
      continue;
    }
    log::info(kLogTarget, "inspection result applied",
              {{"security.event_type", "inspection_result"},
               {"security.action", std::string(permission::action_log_name(result.action.kind))},
               {"tool.request_id", result.tool_request_id},
               {"inspector.name", result.inspector_name},
               {"inspector.reason", result.reason}});
    switch (result.action.kind) {
    // Allow from another inspector changes nothing: it cannot lift a denial or skip a question the
    // permission inspector asked for.
    case InspectionAction::Kind::Allow:
      break;
    case InspectionAction::Kind::Deny:
      remove(out.approved, request->id);
      remove(out.needs_approval, request->id);
      if (!contains(out.denied, request->id)) {
        out.denied.push_back(*request);
      }
      break;
    case InspectionAction::Kind::RequireApproval:
      remove(out.approved, request->id);
      // A denial stands whatever the order of the verdicts. For an approved request,
      // RequireApproval then Deny moves it to needs_approval and on to denied; Deny then
      // RequireApproval stops here because it is already denied. The second check keeps a request
      // from being asked about twice.
      if (!contains(out.denied, request->id) && !contains(out.needs_approval, request->id)) {
        out.needs_approval.push_back(*request);
      }
      break;
    }
  }
  return out;
}

provider::Task<std::vector<permission::InspectionResult>> inspect_tools(
    std::vector<std::shared_ptr<permission::ToolInspector>> inspectors, std::string session_id,
    std::vector<ToolRequest> requests, std::vector<conversation::Message> messages, permission::TovanMode mode) {
  std::vector<permission::InspectionResult> all;
  for (const auto& inspector : inspectors) {
    if (!inspector->is_enabled()) {
      continue;
    }
    std::string name(inspector->name());
    auto results = co_await inspector->inspect(session_id, requests, messages, mode);
    if (!results) {
      log::error(kLogTarget, "Tool inspector failed",
                 {{"inspector_name", name}, {"error", results.error().message()}});
      // A failing inspector adds no verdicts and does not stop the others. If it is the permission
      // inspector, its requests end up waiting for the user, unless another inspector denies them.
      continue;
    }
    for (auto& r : *results) {
      all.push_back(std::move(r));
    }
  }
  co_return all;
}

}  // namespace tovan::agent
