#include "tovan/agent_state_machine/ops_slash_command.hpp"

#include <tovan/base/text.hpp>
#include <tovan/state_machine/conversation.hpp>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

namespace {

class SlashCommandOperation final : public sm::Operation {
public:
  explicit SlashCommandOperation(std::vector<sm::OperationPtr> commands) : commands_(std::move(commands)) {}

  [[nodiscard]] std::string_view name() const override { return "slash_command"; }

  async::Task<sm::StepResult> run(const sm::Session& session, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    auto index = sm::conversation::kickoff_index(conversation);
    if (!index) {
      co_return std::unexpected(Error(std::string(sm::conversation::kNoKickoffMessage)));
    }
    // Only a prompt nothing has been added to yet is a command.
    if (*index + 1 != conversation.size()) {
      co_return std::optional<sm::Step>();
    }
    auto command = parse_slash_command(conversation[*index].as_concat_text());
    if (!command) {
      co_return std::optional<sm::Step>();
    }
    for (const auto& operation : commands_) {
      auto handled = co_await operation->handle_command(*command, session, conversation, context);
      if (!handled || *handled) {
        co_return handled;
      }
    }
    co_return std::optional<sm::Step>();
  }

private:
  std::vector<sm::OperationPtr> commands_;
};

}  // namespace

sm::OperationPtr make_slash_command_operation(std::vector<sm::OperationPtr> commands) {
  return std::make_shared<SlashCommandOperation>(std::move(commands));
}

}  // namespace tovan::agent_state_machine
