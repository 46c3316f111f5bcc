#include "tovan/agent_state_machine/ops_steer.hpp"

#include <tovan/agent/agent_hooks.hpp>
#include <tovan/agent/steering_queues.hpp>
#include <tovan/state_machine/conversation.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Message;

// Steering goes in where the model would stop (a final answer) or would look at tool
// results; never between a tool request and its result.
bool at_steering_point(const sm::Conversation& conversation) {
  if (sm::conversation::ends_with_final_answer(conversation)) {
    return true;
  }
  auto kind = sm::conversation::last_message_kind(conversation);
  return kind && *kind == sm::conversation::LastMessageKind::ToolResult;
}

class SteerOperation final : public sm::Operation {
public:
  SteerOperation(std::shared_ptr<agent::SteeringQueue> queue, std::shared_ptr<agent::AgentHooks> hooks)
      : queue_(std::move(queue)), hooks_(std::move(hooks)) {}

  [[nodiscard]] std::string_view name() const override { return "steer"; }

  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    TOVAN_CO_TRY_VOID(sm::conversation::kickoff_slice(conversation));
    if (!at_steering_point(conversation) || !queue_) {
      co_return std::nullopt;
    }
    std::vector<conversation::Message> taken = co_await queue_->drain();
    if (taken.empty()) {
      co_return std::nullopt;
    }
    sm::Step step;
    for (auto& message : taken) {
      if (hooks_) {
        // What the hooks answer does not stop the message.
        agent::HookContext hook = agent::HookContext::make(agent::HookEvent::UserPromptSubmit, session.id).with_message(message.as_concat_text());
        co_await hooks_->emit(std::move(hook));
      }
      conversation::Message shown = co_await context.emit_message(std::move(message));
      step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
    }
    co_return step;
  }

private:
  std::shared_ptr<agent::SteeringQueue> queue_;
  std::shared_ptr<agent::AgentHooks> hooks_;
};

}  // namespace

sm::OperationPtr make_steer_operation(std::shared_ptr<agent::SteeringQueue> queue, std::shared_ptr<agent::AgentHooks> hooks) {
  return std::make_shared<SteerOperation>(std::move(queue), std::move(hooks));
}

}  // namespace tovan::agent_state_machine
