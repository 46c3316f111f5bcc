/*
 * Sorts slash commands by their text and stores what they produced. The text checks all rely on
 * parse_slash_command, so they agree on what counts as a command. The role of the outcome message
 * decides how it is stored: an assistant message is an answer for the user, and any other role is
 * a prompt for the model.
 */
#include "command_outcome.hpp"

#include <algorithm>
#include <vector>

#include <tovan/agent/command_reply_streams.hpp>
#include <tovan/reply_stream/slash_command_text.hpp>

#include "agent_messages.hpp"

namespace tovan::agent {
namespace {

conversation::Message marked(conversation::Message m, bool user_visible, bool agent_visible) {
  m.metadata.user_visible = user_visible;
  m.metadata.agent_visible = agent_visible;
  return m;
}

}  // namespace

async::Task<Result<StoredCommandOutcome>> store_command_outcome(session::SessionManager& sessions,
                                                               std::string session_id, conversation::Message user, conversation::Message outcome) {
  bool answered = outcome.role == conversation::Role::Assistant;
  if (answered) {
    // The id is set before the message is copied for storage, so the stored answer and the one
    // returned for showing carry the same id.
    outcome = std::move(outcome).ensure_id();
  }
  conversation::Message second = answered ? marked(outcome, true, false) : marked(outcome, false, true);
  std::vector<session::SessionWrite> writes;
  // The command line goes first and the outcome second, and both are handed over in one
  // write_together call, so a single error covers the pair.
  writes.push_back({session::MessageAppend{session_id, marked(std::move(user), true, false)}});
  writes.push_back({session::MessageAppend{std::move(session_id), std::move(second)}});
  auto added = co_await sessions.write_together(std::move(writes));
  if (!added) {
    co_return std::unexpected(session::to_error(added.error()));
  }
  StoredCommandOutcome stored;
  if (answered) {
    stored.answer = std::move(outcome);
  }
  co_return stored;
}

conversation::Message command_failure_message(const Error& error) {
  return assistant_text(error.display()).with_metadata(conversation::MessageMetadata::user_only()).ensure_id();
}

bool may_be_command_text(std::string_view text) { return reply_stream::parse_slash_command(text).has_value(); }

bool passing_notice(const reply_stream::AgentEvent& event) {
  const auto* shown = std::get_if<reply_stream::MessageEvent>(&event);
  // The empty case needs its own test, because all_of is true for an empty list and would pass off
  // a blank message as a notice.
  if (!shown || shown->message.content.empty()) {
    return false;
  }
  return std::ranges::all_of(shown->message.content, [](const conversation::MessageContent& item) {
    return std::holds_alternative<conversation::SystemNotificationContent>(item);
  });
}

bool history_changing_command(std::string_view text) {
  auto command = reply_stream::parse_slash_command(text);
  // Any argument turns the answer to false, so "/clear" counts and "/clear now" does not.
  return command && command->arguments.empty() && (command->name == "compact" || command->name == "clear");
}

std::string command_arguments(std::string_view text) {
  auto command = reply_stream::parse_slash_command(text);
  return command ? std::move(command->arguments) : std::string();
}

// For example, "/goal fix the build" gives true, while "/goal", "/goal off" and "/compact" give
// false. The comparison is exact, so "/goal offline" counts as a goal.
bool is_goal_command(std::string_view text) {
  auto command = reply_stream::parse_slash_command(text);
  if (!command || (command->name != "goal" && command->name != "grind")) {
    return false;
  }
  const std::string& arguments = command->arguments;
  return !arguments.empty() && arguments != "off" && arguments != "none" && arguments != "clear";
}

}  // namespace tovan::agent
