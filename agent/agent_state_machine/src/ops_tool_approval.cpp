// The agent header comes first so that its names are read before the operations' own
// `state_machine` namespace is open.
#include <tovan/agent/agent.hpp>

#include "tovan/agent_state_machine/log_target.hpp"
#include "tovan/agent_state_machine/ops_tool_approval.hpp"

#include <algorithm>

#include <tovan/agent_state_machine/pending_tool_calls.hpp>
#include <tovan/agent_state_machine/pending_tool_state.hpp>
#include <tovan/log/log.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/tool_pipeline/tool_inspection.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Json;
using conversation::Message;
using conversation::Permission;
using conversation::ToolRequest;

sm::StepItem mark_executable(const std::string& request_id, bool executable) {
  Json value = Json::object();
  value[std::string(kExecutableKey)] = executable;
  return sm::item::Conversation{sm::edit::SetToolRequestMetadata{request_id, std::move(value)}};
}

conversation::Message confirmation_request(const ToolRequest& request, std::optional<std::string> prompt) {
  conversation::ToolConfirmation asked;
  asked.id = request.id;
  asked.tool_name = request.tool_call->name;
  asked.arguments = request.tool_call->arguments.value_or(Json::object());
  asked.prompt = std::move(prompt);
  conversation::Message message = conversation::Message::assistant().with_content(conversation::ActionRequired{std::move(asked)});
  message.metadata.agent_visible = false;
  return message;
}

const permission::InspectionResult* first_result_for(const std::vector<permission::InspectionResult>& results,
                                                     const std::string& request_id,
                                                     std::optional<std::string_view> inspector = std::nullopt) {
  auto found = std::ranges::find_if(results, [&](const permission::InspectionResult& r) {
    return r.tool_request_id == request_id && (!inspector || r.inspector_name == *inspector);
  });
  return found == results.end() ? nullptr : &*found;
}

class ToolApprovalOperation final : public sm::Operation {
public:
  explicit ToolApprovalOperation(std::shared_ptr<agent::Agent> agent) : agent_(std::move(agent)) {}

  [[nodiscard]] std::string_view name() const override { return "tool_approval"; }

  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext&) override {
    const provider::TovanMode mode = agent_->tovan_mode();
    if (mode == provider::TovanMode::Chat) {
      co_return std::nullopt;
    }
    TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
    const PendingToolState state = pending_tool_state(turn);

    tool_pipeline::ToolInspectionManager inspection;
    for (const auto& inspector : agent_->inspectors()) {
      inspection.add_inspector(inspector);
    }

    std::vector<sm::StepItem> items;
    decide_answered(state, inspection, items);

    std::vector<ToolRequest> undecided;
    for (const auto& request : state.requests) {
      if (state.responded_ids.contains(request.id) || state.confirmation_requested_ids.contains(request.id) ||
          state.confirmation_responses.contains(request.id) ||
          tool_request_mark(request, kExternalDispatchKey) == true ||
          tool_request_mark(request, kExecutableKey) == false || !request.tool_call) {
        continue;
      }
      undecided.push_back(request);
    }

    if (!undecided.empty()) {
      std::vector<conversation::Message> messages(conversation.begin(), conversation.end());
      std::string session_id = session.id;
      const std::vector<permission::InspectionResult> results =
          co_await inspection.inspect_tools(std::move(session_id), undecided, std::move(messages), mode);
      tool_pipeline::PermissionCheckResult check;
      if (inspection.permission_inspector() != nullptr) {
        check = tool_pipeline::apply_inspection_results_to_permissions(undecided, results);
      }
      for (const auto& request : check.denied) {
        items.push_back(mark_executable(request.id, false));
      }
      for (const auto& request : check.needs_approval) {
        items.push_back(mark_executable(request.id, false));
        std::optional<std::string> prompt;
        if (const auto* first = first_result_for(results, request.id);
            first && first->action.kind == permission::InspectionAction::Kind::RequireApproval) {
          prompt = first->action.message;
        }
        items.push_back(sm::item::Conversation{sm::edit::Append{confirmation_request(request, std::move(prompt))}});
        if (const auto* security = first_result_for(results, request.id, "security");
            security && security->finding_id) {
          TOVAN_LOG_INFO(kToolApprovalLogTarget, "security finding: approval requested",
                         {"monotonic_counter.tovan.prompt_injection_user_decisions", 1},
                         {"security.event_type", "approval_request"}, {"security.finding_id", *security->finding_id},
                         {"tool.request_id", request.id});
        }
      }
    }

    if (items.empty()) {
      co_return std::nullopt;
    }
    sm::Step step;
    step.items = std::move(items);
    co_return step;
  }

private:
  // The user's answers to earlier confirmation requests become marks; lasting answers
  // are stored as the tool's permission level.
  static void decide_answered(const PendingToolState& state, tool_pipeline::ToolInspectionManager& inspection,
                              std::vector<sm::StepItem>& items) {
    struct Decision {
      std::string request_id;
      std::optional<std::string> tool_name;
      std::optional<bool> executable;
      Permission permission;
    };
    std::vector<Decision> decisions;
    for (const auto& request : state.requests) {
      if (state.responded_ids.contains(request.id)) {
        continue;
      }
      auto answer = state.confirmation_responses.find(request.id);
      if (answer == state.confirmation_responses.end()) {
        continue;
      }
      decisions.push_back(Decision{
          request.id,
          request.tool_call ? std::optional<std::string>(request.tool_call->name) : std::nullopt,
          tool_request_mark(request, kExecutableKey),
          answer->second,
      });
    }
    for (const auto& decision : decisions) {
      const bool approved =
          decision.permission == Permission::AlwaysAllow || decision.permission == Permission::AllowOnce;
      if (decision.tool_name) {
        // A failed store does not change the decision already given for this call.
        if (decision.permission == Permission::AlwaysDeny) {
          (void)inspection.update_permission_manager(*decision.tool_name, permission::PermissionLevel::NeverAllow);
        } else if (decision.permission == Permission::AlwaysAllow && decision.executable != true) {
          (void)inspection.update_permission_manager(*decision.tool_name, permission::PermissionLevel::AlwaysAllow);
        }
      }
      if (decision.executable != approved) {
        items.push_back(mark_executable(decision.request_id, approved));
      }
    }
  }

  std::shared_ptr<agent::Agent> agent_;
};

}  // namespace

sm::OperationPtr make_tool_approval_operation(std::shared_ptr<agent::Agent> agent) {
  return std::make_shared<ToolApprovalOperation>(std::move(agent));
}

}  // namespace tovan::agent_state_machine
