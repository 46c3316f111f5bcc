/*
 * Ends a turn once the model has replied a set number of times, and produces a note on how much of
 * that budget is used. Both run and post_steps pass the current kickoff slice of the conversation
 * to assistant_reply_count, so the limit and the note rest on the same number. No count is stored
 * between calls.
 */
#include "tovan/agent_state_machine/ops_maxturns.hpp"

#include <fmt/format.h>

#include <tovan/state_machine/conversation.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Message;

class MaxTurnsOperation final : public sm::Operation {
public:
  explicit MaxTurnsOperation(std::uint32_t max_turns) : max_turns_(max_turns) {}

  [[nodiscard]] std::string_view name() const override { return "max_turns"; }

  async::Task<sm::StepResult> run(const sm::Session&, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
    // A limit of 0 is already reached with no replies, so the first call ends the turn.
    if (assistant_reply_count(turn) < max_turns_) {
      co_return std::nullopt;
    }
    conversation::Message question = agent::turn_limit_message();
    conversation::Message shown = co_await context.emit_message(std::move(question));
    sm::Step step;
    step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
    step.ends_turn = true;
    co_return step;
  }

  async::Task<Result<std::vector<std::string>>> post_steps(const sm::Session&,
                                                           const sm::Conversation& conversation) override {
    TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
    std::vector<std::string> texts;
    const std::uint64_t count = assistant_reply_count(turn);
    // The note starts at half the budget: with a limit of 5, 2 replies give 4 and no note, 3 give
    // 6 and "3/5 used".
    if (max_turns_ != 0 && 2 * count >= max_turns_) {
      texts.push_back(fmt::format("<turn-budget>{}/{} used</turn-budget>", count, max_turns_));
    }
    co_return texts;
  }

private:
  std::uint32_t max_turns_;
};

}  // namespace

// Assistant messages in a row count as one reply: assistant, assistant, user, assistant gives 2.
std::uint64_t assistant_reply_count(std::span<const conversation::Message> turn) {
  std::uint64_t count = 0;
  bool in_run = false;
  for (const auto& message : turn) {
    const bool assistant = message.role == conversation::Role::Assistant;
    if (assistant && !in_run) {
      ++count;
    }
    in_run = assistant;
  }
  return count;
}

sm::OperationPtr make_max_turns_operation(std::uint32_t max_turns) {
  return std::make_shared<MaxTurnsOperation>(max_turns);
}

}  // namespace tovan::agent_state_machine
