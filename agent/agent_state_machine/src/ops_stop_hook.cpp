#include "tovan/agent_state_machine/ops_stop_hook.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tovan/conversation/conversation.hpp>
#include <tovan/state_machine/conversation.hpp>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;
using conversation::Role;

namespace {

constexpr std::string_view kDenied = "denied";

bool asks_for_more(const sm::Message& m) {
  return std::any_of(m.content.begin(), m.content.end(), [](const conversation::MessageContent& c) {
    return std::holds_alternative<conversation::ErrorContent>(c) ||
           std::holds_alternative<conversation::ToolRequest>(c) ||
           std::holds_alternative<conversation::ActionRequired>(c);
  });
}

sm::Message inline_notice(std::string text) {
  return sm::Message::assistant().with_content(conversation::SystemNotificationContent{
      conversation::SystemNotificationType::InlineMessage, std::move(text), std::nullopt});
}

class StopHookOperation final : public sm::Operation {
public:
  StopHookOperation(std::shared_ptr<agent::AgentHooks> hooks, std::uint32_t block_cap)
      : hooks_(std::move(hooks)), block_cap_(block_cap) {}

  [[nodiscard]] std::string_view name() const override { return "stop_hook"; }

  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    auto index = sm::conversation::kickoff_index(conversation);
    if (!index) {
      co_return std::unexpected(Error(std::string(sm::conversation::kNoKickoffMessage)));
    }
    const sm::Message& last = conversation.back();
    if (last.role != Role::Assistant || asks_for_more(last)) {
      co_return std::optional<sm::Step>();
    }

    auto hook = agent::HookContext::make(agent::HookEvent::Stop, session.id);
    if (std::string text = last_assistant_text(conversation, *index); !text.empty()) {
      hook.last_assistant_message = std::move(text);
    }
    hook.working_dir = session.working_dir;
    std::optional<agent::HookDenial> denial;
    if (hooks_) {
      denial = co_await hooks_->run_blocking(std::move(hook));
    }
    sm::Step step;
    if (!denial) {
      step.ends_turn = true;
      co_return std::optional<sm::Step>(std::move(step));
    }

    if (blocks_so_far(conversation, *index) >= block_cap_) {
      sm::Message notice = inline_notice(fmt::format(
          "Stop hook `{}` blocked the turn from ending more than {} consecutive times — overriding and ending turn to "
          "avoid an infinite loop. Set TOVAN_STOP_HOOK_BLOCK_CAP to raise this limit.",
          denial->blocked_by, block_cap_));
      sm::Message shown = co_await context.emit_message(std::move(notice));
      step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
      step.ends_turn = true;
      co_return std::optional<sm::Step>(std::move(step));
    }

    sm::Message feedback = sm::Message::user().with_text(fmt::format(
        "Stop hook `{}` blocked ending this turn:\n\n{}\n\nAddress this policy hook denial before trying to stop again.",
        denial->blocked_by, denial->reason));
    feedback.metadata.user_visible = false;
    feedback.metadata.agent_visible = true;
    save_state(feedback, kDenied, true);
    // The user sees at once that the turn goes on; the notice itself is not kept.
    sm::Message notice = inline_notice(fmt::format("Stop hook `{}` blocked ending this turn.", denial->blocked_by));
    co_await context.emit_message(std::move(notice));
    step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(feedback)}});
    co_return std::optional<sm::Step>(std::move(step));
  }

private:
  // The user-visible texts of the answer's trailing run of assistant messages, joined.
  static std::string last_assistant_text(const sm::Conversation& conversation, std::size_t kickoff) {
    std::size_t begin = conversation.size();
    while (begin > kickoff + 1 && conversation[begin - 1].role == Role::Assistant) {
      --begin;
    }
    std::string text;
    for (std::size_t i = begin; i < conversation.size(); ++i) {
      if (conversation[i].metadata.user_visible) {
        text += conversation::user_visible_copy(conversation[i]).as_concat_text();
      }
    }
    return text;
  }

  std::uint32_t blocks_so_far(const sm::Conversation& conversation, std::size_t kickoff) const {
    std::uint32_t count = 0;
    for (std::size_t i = kickoff; i < conversation.size(); ++i) {
      if (load_state(conversation[i], kDenied) != nullptr) {
        ++count;
      }
    }
    return count;
  }

  std::shared_ptr<agent::AgentHooks> hooks_;
  std::uint32_t block_cap_;
};

}  // namespace

sm::OperationPtr make_stop_hook_operation(std::shared_ptr<agent::AgentHooks> hooks, std::uint32_t block_cap) {
  return std::make_shared<StopHookOperation>(std::move(hooks), block_cap);
}

}  // namespace tovan::agent_state_machine
