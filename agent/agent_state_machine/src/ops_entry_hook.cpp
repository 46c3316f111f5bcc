/*
 * Fires the agent's hooks for a new prompt and leaves the conversation untouched. It acts only
 * while the kickoff message is the last one. The session-start hook goes first, if no earlier
 * prompt exists, and the prompt hook follows; each is awaited before the next step.
 */
#include "tovan/agent_state_machine/ops_entry_hook.hpp"

#include <tovan/state_machine/conversation.hpp>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;
using conversation::Role;

namespace {

// Tool results also travel in user messages, so the role alone does not make a prompt.
bool could_kick_off(const sm::Message& m) {
  return m.role == Role::User && m.metadata.user_visible && conversation::tool_response_ids(m.content).empty();
}

class EntryHookOperation final : public sm::Operation {
public:
  explicit EntryHookOperation(std::shared_ptr<agent::AgentHooks> hooks) : hooks_(std::move(hooks)) {}

  [[nodiscard]] std::string_view name() const override { return "entry_hook"; }

  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext&) override {
    auto index = sm::conversation::kickoff_index(conversation);
    if (!index) {
      co_return std::unexpected(Error(std::string(sm::conversation::kNoKickoffMessage)));
    }
    // Once anything follows the prompt an earlier pass has seen it: its hooks have fired.
    // (A command that hands the model hidden messages adds no answer, and must not fire
    // them twice.)
    if (*index + 1 != conversation.size() || !hooks_) {
      co_return std::optional<sm::Step>();
    }
    bool first_prompt = true;
    // Whether the session is new is read from the messages before the kickoff, with no flag to
    // keep. With a prompt at 0 and the kickoff at 4, only the prompt hook fires.
    for (std::size_t i = 0; i < *index; ++i) {
      if (could_kick_off(conversation[i])) {
        first_prompt = false;
        break;
      }
    }
    if (first_prompt) {
      auto start = agent::HookContext::make(agent::HookEvent::SessionStart, session.id);
      start.working_dir = session.working_dir;
      co_await hooks_->emit(std::move(start));
    }
    std::string text = conversation[*index].as_concat_text();
    // A prompt without text, such as one holding only an image, fires no prompt hook, though it
    // can still start the session.
    if (!text.empty()) {
      auto submit = agent::HookContext::make(agent::HookEvent::UserPromptSubmit, session.id).with_message(std::move(text));
      submit.working_dir = session.working_dir;
      co_await hooks_->emit(std::move(submit));
    }
    co_return std::optional<sm::Step>();
  }

private:
  std::shared_ptr<agent::AgentHooks> hooks_;
};

}  // namespace

sm::OperationPtr make_entry_hook_operation(std::shared_ptr<agent::AgentHooks> hooks) {
  return std::make_shared<EntryHookOperation>(std::move(hooks));
}

}  // namespace tovan::agent_state_machine
