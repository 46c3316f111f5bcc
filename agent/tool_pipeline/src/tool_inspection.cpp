/*
 * Collects the verdicts of the registered inspectors on a batch of tool requests and sorts the
 * requests into approved, needs approval and denied. The inspectors run one after another in the
 * order they were added, and their results are joined into one list. The permission inspector's
 * verdict sets the starting group for a request; the other inspectors can then only make it
 * stricter. The same permission inspector also gives access to the store where lasting choices are
 * written.
 */
#include "tovan/tool_pipeline/tool_inspection.hpp"

#include <algorithm>

#include "tovan/log/log.hpp"
#include "tovan/tool_pipeline/log_target.hpp"

namespace tovan::tool_pipeline {
namespace {

using Kind = permission::InspectionAction::Kind;

bool has_id(const std::vector<conversation::ToolRequest>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.id == id; });
}

void remove_id(std::vector<conversation::ToolRequest>& list, const std::string& id) {
  std::erase_if(list, [&](const auto& r) { return r.id == id; });
}

}  // namespace

void ToolInspectionManager::add_inspector(std::shared_ptr<permission::ToolInspector> inspector) {
  inspectors_.push_back(std::move(inspector));
}

// The search stops at the first inspector with this name. If that object is not a
// PermissionInspector the cast gives null, so callers must handle null in both cases. The pointer
// is borrowed from inspectors_.
permission::PermissionInspector* ToolInspectionManager::permission_inspector() const {
  for (const auto& inspector : inspectors_) {
    if (inspector->name() == "permission") {
      return dynamic_cast<permission::PermissionInspector*>(inspector.get());
    }
  }
  return nullptr;
}

async::Task<std::vector<permission::InspectionResult>> ToolInspectionManager::inspect_tools(
    std::string session_id, std::vector<conversation::ToolRequest> requests,
    std::vector<conversation::Message> messages, provider::TovanMode mode) {
  std::vector<permission::InspectionResult> all;
  for (const auto& inspector : inspectors_) {
    if (!inspector->is_enabled()) {
      continue;
    }
    const std::string name(inspector->name());
    TOVAN_LOG_DEBUG(kInspectionLogTarget, "Running tool inspector", {"inspector_name", name}, {"tool_count", requests.size()});
    auto results = co_await inspector->inspect(session_id, requests, messages, mode);
    if (!results) {
      TOVAN_LOG_ERROR(kInspectionLogTarget, "Tool inspector failed", {"inspector_name", name}, {"error", results.error().message()});
      // One failing inspector does not stop the others; it just adds no results. If the permission
      // inspector fails, its verdicts are absent and apply_inspection_results_to_permissions sends
      // the requests to approval instead of letting them run.
      continue;
    }
    TOVAN_LOG_DEBUG(kInspectionLogTarget, "Tool inspector completed", {"inspector_name", name}, {"result_count", results->size()});
    // Appending keeps the inspectors' order, which matters to code that takes the first result for
    // a request id.
    all.insert(all.end(), std::make_move_iterator(results->begin()), std::make_move_iterator(results->end()));
  }
  co_return all;
}

permission::PermissionResult<> ToolInspectionManager::update_permission_manager(std::string_view tool_name,
                                                                                permission::PermissionLevel level) {
  auto* inspector = permission_inspector();
  if (inspector == nullptr) {
    // Without a permission inspector there is no store, so the choice is dropped and a default
    // result is returned.
    return {};
  }
  return inspector->permission_store()->update_permission("user", tool_name, level);
}

PermissionCheckResult apply_inspection_results_to_permissions(std::span<const conversation::ToolRequest> requests,
                                                              std::span<const permission::InspectionResult> results) {
  PermissionCheckResult out;
  for (const auto& request : requests) {
    auto base = std::find_if(results.begin(), results.end(), [&](const permission::InspectionResult& r) {
      return r.inspector_name == "permission" && r.tool_request_id == request.id;
    });
    // No permission verdict counts as a need to ask, so a request is approved at this stage only
    // by an explicit Allow.
    if (base == results.end() || base->action.kind == Kind::RequireApproval) {
      out.needs_approval.push_back(request);
    } else if (base->action.kind == Kind::Allow) {
      out.approved.push_back(request);
    } else {
      out.denied.push_back(request);
    }
  }
  // Second pass, tightening only. A request that starts as approved moves to needs_approval on a
  // RequireApproval and to denied on a later Deny. In the reverse order it goes straight to denied
  // and stays there, so the order of verdicts does not change its group.
  for (const auto& verdict : results) {
    if (verdict.inspector_name == "permission") {
      continue;
    }
    TOVAN_LOG_INFO(kInspectionLogTarget, "inspection result applied", {"security.event_type", "inspection_result"},
                   {"security.action", std::string(permission::action_log_name(verdict.action.kind))},
                   {"security.confidence", static_cast<double>(verdict.confidence)},
                   {"security.finding_id", verdict.finding_id ? log::Value(*verdict.finding_id) : log::Value(log::empty)},
                   {"tool.request_id", verdict.tool_request_id},
                   {"inspector.name", verdict.inspector_name}, {"inspector.reason", verdict.reason});
    // A verdict may name an id that is not in this batch. It is still logged, but the checks
    // against end() keep it from adding anything.
    const auto original = std::find_if(requests.begin(), requests.end(),
                                       [&](const auto& r) { return r.id == verdict.tool_request_id; });
    switch (verdict.action.kind) {
      case Kind::Allow:
        // Another inspector's Allow never lifts a request out of needs_approval or denied.
        break;
      case Kind::Deny:
        remove_id(out.approved, verdict.tool_request_id);
        remove_id(out.needs_approval, verdict.tool_request_id);
        // Two inspectors may deny the same request; the check keeps it from being listed twice.
        if (original != requests.end() && !has_id(out.denied, verdict.tool_request_id)) {
          out.denied.push_back(*original);
        }
        break;
      case Kind::RequireApproval:
        remove_id(out.approved, verdict.tool_request_id);
        // A denied request must not return to the approval list, and one already waiting there
        // must not be asked about twice.
        if (original != requests.end() && !has_id(out.denied, verdict.tool_request_id) &&
            !has_id(out.needs_approval, verdict.tool_request_id)) {
          out.needs_approval.push_back(*original);
        }
        break;
    }
  }
  return out;
}

}  // namespace tovan::tool_pipeline
