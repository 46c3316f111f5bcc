/*
 * Decides tool requests by a chain of rules in which the first match wins: mode, the user's stored
 * level, the read-only annotation, the extension management rule, then what smart_approve mode has
 * stored. Requests that no rule settles are collected and sent to the judge in one call, and their
 * verdicts are appended last. Results can therefore be in another order than the requests and must
 * be matched by id. The annotation set is shared between calls and guarded by its own mutex.
 */
#include "tovan/permission/permission_inspector.hpp"

#include <algorithm>
#include <mutex>

#include "tovan/async/task.hpp"
#include "tovan/log/log.hpp"
#include "tovan/permission/log_target.hpp"

namespace tovan::permission {

namespace {

InspectionResult verdict(const conversation::ToolRequest& request, InspectionAction action, std::string reason) {
  return InspectionResult{request.id, std::move(action), std::move(reason), 1.0f, "permission", std::nullopt};
}

}  // namespace

PermissionInspector::PermissionInspector(std::shared_ptr<PermissionManager> store,
                                         std::shared_ptr<ProviderSlot> provider_slot,
                                         std::shared_ptr<ReadOnlyJudge> judge)
    : store_(std::move(store)), provider_slot_(std::move(provider_slot)), judge_(std::move(judge)) {}

PermissionResult<> PermissionInspector::apply_tool_annotations(std::span<const AnnotatedTool> tools) {
  std::set<std::string, std::less<>> read_only;
  std::vector<std::string> not_read_only;
  for (const auto& tool : tools) {
    // An empty optional equals neither true nor false, so a tool without the hint lands in neither
    // list. Testing the optional itself would check for presence, not for the value.
    if (tool.read_only_hint == true) read_only.insert(tool.name);
    if (tool.read_only_hint == false) not_read_only.push_back(tool.name);
  }
  {
    // The whole set is replaced, so tools missing from this call lose their annotation. It is
    // built before the lock and the old one is freed after it, which keeps readers waiting only
    // for the swap.
    std::unique_lock lock(read_only_mutex_);
    read_only_.swap(read_only);
  }
  if (not_read_only.empty()) return {};
  return store_->bulk_update_smart_approve_permissions(not_read_only);
}

bool PermissionInspector::is_read_only_annotated(std::string_view tool_name) const {
  std::shared_lock lock(read_only_mutex_);
  return read_only_.find(tool_name) != read_only_.end();
}

async::Task<Result<std::vector<InspectionResult>>> PermissionInspector::inspect(
    std::string session_id, std::span<const conversation::ToolRequest> requests,
    std::span<const conversation::Message> /*messages*/, TovanMode mode) {
  std::vector<InspectionResult> results;
  // Points into the caller's span, which is why the span has to stay alive across the awaits
  // below.
  std::vector<const conversation::ToolRequest*> deferred;
  if (mode == TovanMode::Chat) co_return results;

  for (const auto& request : requests) {
    // A request without a tool call gets no verdict. The later uses of tool_call, also for
    // deferred requests, rely on this check.
    if (!request.tool_call) continue;
    const std::string& tool = request.tool_call->name;
    if (mode == TovanMode::Auto) {
      results.push_back(verdict(request, InspectionAction::allow(), "Auto mode - all tools approved"));
      continue;
    }
    const bool extension_management = tool == kExtensionManagementTool;
    // The user's own level comes before annotations and the extension management rule: with
    // always_allow stored, even kExtensionManagementTool runs without asking.
    const auto user = store_->get_permission(kUserCategory, tool);
    if (user == PermissionLevel::NeverAllow) {
      results.push_back(verdict(request, InspectionAction::deny(), "User permission denies this tool"));
    } else if (user == PermissionLevel::AlwaysAllow) {
      results.push_back(verdict(request, InspectionAction::allow(),
                                is_read_only_annotated(tool) ? "Tool annotated as read-only"
                                                             : "User permission allows this tool"));
    } else if (user == PermissionLevel::AskBefore) {
      results.push_back(verdict(request, InspectionAction::require_approval(),
                                extension_management ? "Extension management requires user approval"
                                                     : "Tool requires user approval"));
    } else if (mode == TovanMode::SmartApprove && is_read_only_annotated(tool)) {
      results.push_back(verdict(request, InspectionAction::allow(), "Tool annotated as read-only"));
    } else if (extension_management) {
      results.push_back(verdict(request,
                                InspectionAction::require_approval("Extension management requires approval for security"),
                                "Extension management requires user approval"));
    } else if (mode == TovanMode::SmartApprove) {
      // Only a stored restriction settles the request. With always_allow or nothing stored in this
      // category, the judge is still asked.
      const auto learned = store_->get_permission(kSmartApproveCategory, tool);
      if (learned == PermissionLevel::AskBefore || learned == PermissionLevel::NeverAllow) {
        results.push_back(verdict(request, InspectionAction::require_approval(), "Tool requires user approval"));
      } else {
        deferred.push_back(&request);
      }
    } else {
      results.push_back(verdict(request, InspectionAction::require_approval(), "Tool requires user approval"));
    }
  }
  if (deferred.empty()) co_return results;

  std::vector<std::string> read_only_ids;
  {
    // The guard's scope ends before the loop below, so the provider is not kept locked while the
    // store writes its file.
    auto guard = co_await provider_slot_->mutex.lock();
    // Without a provider or a judge the id list stays empty, and each deferred request ends up
    // requiring approval.
    if (provider_slot_->provider && judge_) {
      std::vector<conversation::ToolRequest> batch;
      batch.reserve(deferred.size());
      for (const auto* r : deferred) batch.push_back(*r);
      read_only_ids = co_await judge_->detect_read_only_tools(provider_slot_->provider, session_id, std::move(batch));
    }
  }

  for (const auto* request : deferred) {
    if (std::find(read_only_ids.begin(), read_only_ids.end(), request->id) != read_only_ids.end()) {
      results.push_back(verdict(*request, InspectionAction::allow(), "LLM detected as read-only"));
      continue;
    }
    // Once this is stored, the next smart_approve request for the tool finds ask_before and skips
    // the judge. A read-only finding is not stored, so that tool is judged again next time.
    if (auto stored = store_->update_permission(kSmartApproveCategory, request->tool_call->name,
                                                PermissionLevel::AskBefore);
        !stored) {
      // A failed write is logged and does not change the verdict: the user is still asked.
      TOVAN_LOG_WARN(kInspectorLogTarget, "Failed to record the tool as ask_before", {"tool", request->tool_call->name},
                     {"error", to_error(stored.error()).display_chain()});
    }
    results.push_back(verdict(*request, InspectionAction::require_approval(), "Tool requires user approval"));
  }
  co_return results;
}

}  // namespace tovan::permission
