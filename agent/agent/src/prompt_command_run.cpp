/*
 * Recognises a prompt command and runs it by fetching the prompt's messages, checking each one and
 * adding it to the session. The words found by prompt_run_words are the input of
 * run_prompt_command, the first being the prompt's name and the rest its arguments. Problems with
 * the prompt itself come back as an ordinary assistant message, while problems with session
 * storage come back as errors.
 */
#include "prompt_command_run.hpp"

#include <fmt/format.h>

#include <tovan/agent/prompt_arguments.hpp>
#include <tovan/extension_manager/prompt_message.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/text_utils.hpp>
#include <tovan/reply_stream/slash_command_text.hpp>

namespace tovan::agent {
namespace {

using conversation::Role;

const char* role_name(Role role) { return role == Role::User ? "User" : "Assistant"; }

// The answer that says why the prompt could not run, shown marked as the command's
// failure: the entry keeps the answer, and a run without a terminal ends in failure.
async::Task<conversation::Message> failure_answer(const reply_stream::StepContext* shown, std::string text) {
  // The text is copied here because it is moved into the failure mark below. Without a step
  // context the reply is returned unmarked and nothing is emitted.
  conversation::Message reply = conversation::Message::assistant().with_text(text);
  if (!shown) co_return reply;
  std::optional<std::string> failure = std::move(text);
  co_return co_await shown->emit_message(std::move(reply), std::move(failure));
}

}  // namespace

std::optional<std::vector<std::string>> prompt_run_words(std::string_view text) {
  // The command word ends at a space only: "/prompt" and a tab is no command of ours.
  auto command = reply_stream::parse_slash_command(text);
  if (!command || command->name != "prompt") return std::nullopt;
  auto words = session::split_whitespace(command->arguments);
  if (words.empty()) return std::nullopt;
  // Only the second word counts: "/prompt x --info" is left to others, while "/prompt x a=1
  // --info" runs the prompt.
  if (words.size() >= 2 && words[1] == "--info") return std::nullopt;
  return words;
}

async::Task<Result<std::optional<conversation::Message>>> run_prompt_command(Agent& agent, std::string session_id,
                                                               std::vector<std::string> words,
                                                               const reply_stream::StepContext* shown) {
  // Needs at least one word, which prompt_run_words guarantees for the lists it returns.
  const std::string name = words.front();
  auto arguments = prompt_arguments_to_json(parse_prompt_arguments(std::span(words).subspan(1)));
  auto fetched = co_await agent.get_prompt(session_id, name, std::move(arguments));
  if (!fetched) {
    co_return co_await failure_answer(shown, "Error getting prompt: " + fetched.error().display());
  }
  auto& sessions = *agent.sessions();
  for (std::size_t i = 0; i < fetched->messages.size(); ++i) {
    auto message = extension_manager::prompt_message_to_message(fetched->messages[i]);
    if (!message) {
      co_return co_await failure_answer(shown, message.error().message());
    }
    // Roles must alternate starting with the user: positions 0 and 2 are User, position 1 is
    // Assistant.
    const Role expected = i % 2 == 0 ? Role::User : Role::Assistant;
    if (message->role != expected) {
      co_return co_await failure_answer(shown, fmt::format("Expected {} message at position {}, but found {}",
                                                           role_name(expected), i, role_name(message->role)));
    }
    // Messages are stored one at a time, so when a later one is rejected, the earlier ones are
    // already in the session.
    auto added = co_await sessions.add_message(session_id, std::move(*message));
    if (!added) {
      co_return std::unexpected(session::to_error(added.error()));
    }
  }
  // Read back from the session, not taken from the loop, so a prompt with no messages yields
  // whatever message the session already ended with.
  auto stored = co_await sessions.get_session(session_id, true);
  if (!stored) {
    co_return std::unexpected(session::to_error(stored.error()));
  }
  if (!stored->conversation) {
    co_return fail("No conversation found");
  }
  if (stored->conversation->empty()) {
    co_return fail("No messages in conversation");
  }
  co_return std::optional<conversation::Message>(stored->conversation->back());
}

}  // namespace tovan::agent
