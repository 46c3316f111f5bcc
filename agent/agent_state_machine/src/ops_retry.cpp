/*
 * Decides what happens when the model gives a finished answer, and handles the goal and grind
 * commands. The commands write to the goal slots; run reads them and sends the model back to work,
 * once per turn for a goal and on each finished answer for a grind goal. With nothing left to ask
 * it clears both slots and lets recipe_retry run the recipe's checks, where a failed check can
 * rewind the conversation to the kickoff message. The nudge mark and the attempt count are saved
 * as state on the messages themselves.
 */
#include "tovan/agent_state_machine/ops_retry.hpp"

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/recipe_retry.hpp>
#include <tovan/agent_state_machine/command_replies.hpp>
#include <tovan/recipe/recipe_decode.hpp>
#include <tovan/state_machine/conversation.hpp>

namespace tovan::agent_state_machine {
namespace {

namespace sc = tovan::state_machine::conversation;
using conversation::ErrorContent;
using conversation::Message;
using conversation::Role;

// Set on the goal check that run appends, so a later pass over the same turn finds it and does not
// ask twice.
constexpr std::string_view kNudgedKey = "nudged";
// Saved on the kickoff message, the last one a rewind keeps; on a later message the count would be
// lost.
constexpr std::string_view kAttemptsKey = "attempts";

// Forwards to the shared agent and caches nothing, so a goal changed on the agent from elsewhere
// shows at the next read.
class AgentGoalSlots final : public GoalSlots {
public:
  explicit AgentGoalSlots(std::shared_ptr<agent::Agent> agent) : agent_(std::move(agent)) {}
  async::Task<std::optional<std::string>> goal() override { co_return co_await agent_->goal(); }
  async::Task<void> set_goal(std::optional<std::string> goal) override { co_await agent_->set_goal(std::move(goal)); }
  async::Task<std::optional<std::string>> grind_goal() override { co_return co_await agent_->grind_goal(); }
  async::Task<void> set_grind_goal(std::optional<std::string> goal) override {
    co_await agent_->set_grind_goal(std::move(goal));
  }

private:
  std::shared_ptr<agent::Agent> agent_;
};

conversation::Message with_visibility(conversation::Message message, bool user_visible, bool agent_visible) {
  message.metadata.user_visible = user_visible;
  message.metadata.agent_visible = agent_visible;
  return message;
}

// Carries instructions the user does not see; notice is the counterpart, shown to the user and
// kept from the model.
conversation::Message model_only_text(std::string text) { return with_visibility(conversation::Message::user().with_text(std::move(text)), false, true); }

conversation::Message notice(std::string text) {
  conversation::SystemNotificationContent item;
  item.notification_type = conversation::SystemNotificationType::InlineMessage;
  item.msg = std::move(text);
  return with_visibility(conversation::Message::assistant().with_content(std::move(item)), true, false);
}

// The ErrorContent matters beyond display: model_still_working returns true for it, so run leaves
// a conversation ending in such a report alone and does not repeat the checks.
conversation::Message error_report(std::string text) {
  return with_visibility(conversation::Message::assistant().with_content(ErrorContent{conversation::ErrorContentKind::Other,
                                                                        std::move(text)}),
                         true, false);
}

// True keeps run out. That covers a last message not from the assistant, and an assistant message
// holding an error, a tool request or a required action; an assistant message with no content
// counts as finished.
bool model_still_working(const conversation::Message& last) {
  if (last.role != Role::Assistant) {
    return true;
  }
  for (const auto& item : last.content) {
    if (std::holds_alternative<ErrorContent>(item) || std::holds_alternative<conversation::ToolRequest>(item) ||
        std::holds_alternative<conversation::ActionRequired>(item)) {
      return true;
    }
  }
  return false;
}

std::optional<recipe::RetryConfig> recipe_retry_settings(const sm::Session& session) {
  if (!session.recipe) {
    return std::nullopt;
  }
  auto decoded = recipe::recipe_from_value(*session.recipe);
  // A recipe that cannot be decoded is treated like one without retry settings: no error is
  // raised.
  if (!decoded) {
    return std::nullopt;
  }
  return decoded->retry;
}

sm::Step one_append(conversation::Message message) {
  sm::Step step;
  step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(message)}});
  return step;
}

}  // namespace

std::shared_ptr<GoalSlots> agent_goal_slots(std::shared_ptr<agent::Agent> agent) {
  return std::make_shared<AgentGoalSlots>(std::move(agent));
}

async::Task<sm::StepResult> RetryOperation::handle_command(const sm::SlashCommand& command, const sm::Session&,
                                                           const sm::Conversation& conversation,
                                                           const sm::StepContext& context) {
  const bool grind = command.name == "grind";
  if (command.name != "goal" && !grind) {
    co_return std::nullopt;
  }
  const std::string label = grind ? "grind goal" : "goal";
  const std::string& argument = command.arguments;
  enum class Action { Show, Clear, Set };
  // The clearing words must match exactly, in lower case and alone. "/goal off" clears, while
  // "/goal off by one" or "/goal Off" sets that text as the goal.
  Action action = argument.empty()                                              ? Action::Show
                  : (argument == "off" || argument == "none" || argument == "clear") ? Action::Clear
                                                                                : Action::Set;
  std::string reply;
  if (action == Action::Show) {
    std::optional<std::string> current;
    if (grind) {
      current = co_await goals_->grind_goal();
    } else {
      current = co_await goals_->goal();
    }
    reply = current ? fmt::format("Current {}: {}", label, *current)
                    : fmt::format("No {} set. Use `/{} <description>` to set one.", label, command.name);
  } else if (action == Action::Clear) {
    if (grind) {
      co_await goals_->set_grind_goal(std::nullopt);
    } else {
      co_await goals_->set_goal(std::nullopt);
    }
    reply = grind ? "Grind cleared. The agent will finish normally." : "Goal cleared. The agent will finish normally.";
  } else {
    if (grind) {
      co_await goals_->set_grind_goal(argument);
    } else {
      co_await goals_->set_goal(argument);
    }
    reply = grind ? fmt::format("Grind goal set. The agent will keep working until max_turns is reached:\n\n> {}",
                                argument)
                  : fmt::format("Goal set. The agent will verify this goal is met before finishing:\n\n> {}", argument);
  }
  auto replied = co_await reply_to_command(std::move(reply), conversation, context);
  // Showing and clearing end with the reply. Setting goes on, to add a message that starts the
  // work.
  if (!replied || action != Action::Set) {
    co_return replied;
  }
  sm::Step step = std::move(**replied);
  step.items.push_back(sm::item::Conversation{
      sm::edit::Append{model_only_text(fmt::format("Start working toward this goal now:\n\n**Goal:** {}", argument))}});
  // Keeps the turn open so that the model gets to act on the message just added.
  step.ends_turn = false;
  co_return step;
}

async::Task<sm::StepResult> RetryOperation::run(const sm::Session& session, const sm::Conversation& conversation,
                                                const sm::StepContext& context) {
  auto kickoff = sc::kickoff_index(conversation);
  if (!kickoff) {
    co_return std::unexpected(Error(std::string(sc::kNoKickoffMessage)));
  }
  // back() needs a message to exist, which the kickoff index found above guarantees.
  if (model_still_working(conversation.back())) {
    co_return std::nullopt;
  }

  bool nudged = false;
  for (std::size_t i = *kickoff; i < conversation.size(); ++i) {
    const sm::Json* mark = load_state(conversation[i], kNudgedKey);
    if (mark && mark->is_boolean() && mark->get<bool>()) {
      nudged = true;
      break;
    }
  }
  if (!nudged) {
    if (auto goal = co_await goals_->goal()) {
      conversation::Message check = model_only_text(fmt::format(
          "Before finishing, check whether the following goal has been fully met:\n\n**Goal:** {}\n\nIf not, "
          "continue working toward it.",
          *goal));
      // The mark has to be set before the check is moved into the step. The notice is emitted but
      // not appended, so this step adds the check alone to the conversation.
      save_state(check, kNudgedKey, true);
      co_await context.emit_message(notice(fmt::format("Goal: {}", *goal)));
      co_return one_append(std::move(check));
    }
  }
  // No mark is left here, so this repeats on each finished answer for as long as the slot is
  // filled.
  if (auto grind = co_await goals_->grind_goal()) {
    conversation::Message again = model_only_text(fmt::format(
        "Keep working. The grind goal is not yet complete:\n\n**Goal:** {}\n\nContinue until it is fully done.",
        *grind));
    co_await context.emit_message(notice(fmt::format("Grind: {}", *grind)));
    co_return one_append(std::move(again));
  }
  // Cleared before the recipe's checks: a rewind removes what follows the kickoff message, marks
  // included, and a goal still in its slot would then be asked about again.
  co_await goals_->set_goal(std::nullopt);
  co_await goals_->set_grind_goal(std::nullopt);

  co_return co_await recipe_retry(session, conversation, *kickoff, context);
}

async::Task<sm::StepResult> RetryOperation::recipe_retry(const sm::Session& session,
                                                         const sm::Conversation& conversation, std::size_t kickoff,
                                                         const sm::StepContext& context) const {
  auto settings = recipe_retry_settings(session);
  if (!settings) {
    co_return std::nullopt;
  }
  std::vector<agent::SuccessCheck> checks;
  for (const auto& check : settings->checks) {
    checks.push_back({check.command});
  }
  std::chrono::seconds check_limit =
      settings->timeout_seconds ? std::chrono::seconds(*settings->timeout_seconds) : check_timeout_;
  // Three outcomes: an error is reported and no retry follows, true means the work passed, false
  // goes on to the retry below.
  auto passed = co_await agent::run_success_checks(std::move(checks), check_limit);
  if (!passed) {
    conversation::Message report = co_await context.emit_message(
        error_report(fmt::format("Retry logic encountered an error: {}", passed.error().display())));
    co_return one_append(std::move(report));
  }
  if (*passed) {
    co_return std::nullopt;
  }

  std::uint64_t attempts = 0;
  // A missing, negative or non-integer count is read as 0.
  if (const sm::Json* stored = load_state(conversation[kickoff], kAttemptsKey);
      stored && stored->is_number_integer() && !stored->is_number_float()) {
    if (stored->is_number_unsigned() || stored->get<std::int64_t>() >= 0) {
      attempts = stored->get<std::uint64_t>();
    }
  }
  // With max_retries at 2, the counts 0 and 1 lead to a rewind that stores 1 and 2; the third
  // failure finds 2 and is reported.
  if (attempts >= settings->max_retries) {
    conversation::Message report = co_await context.emit_message(error_report(
        fmt::format("Maximum retry attempts ({}) exceeded. Unable to complete the task successfully.",
                    settings->max_retries)));
    co_return one_append(std::move(report));
  }
  // Runs after the limit test, so not once the retries are used up, and before the rewind. If it
  // fails, the report replaces the retry.
  if (settings->on_failure) {
    std::chrono::seconds limit = settings->on_failure_timeout_seconds
                                     ? std::chrono::seconds(*settings->on_failure_timeout_seconds)
                                     : on_failure_timeout_;
    auto done = co_await agent::run_on_failure_command(*settings->on_failure, limit);
    if (!done) {
      conversation::Message report = co_await context.emit_message(
          error_report(fmt::format("Retry logic encountered an error: {}", done.error().display())));
      co_return one_append(std::move(report));
    }
  }
  // The kickoff message itself is kept: with kickoff 3, messages 0 to 3 are copied. The count goes
  // onto the copy, as the conversation is const here, and Replace carries the copy back.
  std::vector<conversation::Message> rewound(conversation.begin(), conversation.begin() + static_cast<std::ptrdiff_t>(kickoff) + 1);
  save_state(rewound.back(), kAttemptsKey, attempts + 1);
  sm::Step step;
  step.items.push_back(sm::item::Conversation{sm::edit::Replace{std::move(rewound)}});
  co_return step;
}

sm::OperationPtr make_retry_operation(std::shared_ptr<agent::Agent> agent, std::chrono::seconds retry_timeout,
                                      std::chrono::seconds on_failure_timeout) {
  return std::make_shared<RetryOperation>(agent_goal_slots(std::move(agent)), retry_timeout, on_failure_timeout);
}

}  // namespace tovan::agent_state_machine
