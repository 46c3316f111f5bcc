/*
 * Handles two commands on the prompts that extensions offer: one lists them, the other describes a
 * prompt or expands it into conversation messages. Both fetch the listing anew, and text replies
 * and failures go out through the shared reply helpers. An expansion instead returns a step that
 * hides the typed command from the agent and appends the prompt's messages for the agent alone.
 * That step is built locally, so a failure halfway drops it as a whole and leaves the conversation
 * untouched by it.
 */
#include "tovan/agent_state_machine/prompt_commands.hpp"

#include <fmt/format.h>

#include <tovan/agent_state_machine/command_replies.hpp>
#include <tovan/base/text.hpp>
#include <tovan/extension_manager/prompt_message.hpp>
#include <tovan/session/text_utils.hpp>
#include <tovan/state_machine/conversation.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;
using conversation::Role;

namespace {

const char* role_name(Role role) { return role == Role::User ? "User" : "Assistant"; }

using Listing = std::map<std::string, std::vector<mcp::Prompt>>;

async::Task<sm::StepResult> list_prompts(std::string arguments, const sm::Session& session,
                                         const sm::Conversation& conversation, const sm::StepContext& context,
                                         extension_manager::ExtensionManager& extensions) {
  std::string session_id = session.id;
  async::CancellationToken token = context.cancel();
  Listing listing = co_await extensions.list_prompts(std::move(session_id), std::move(token));
  // The first word names the extension; any further words are ignored.
  const std::vector<std::string> words = tovan::session::split_whitespace(arguments);
  const std::string filter = words.empty() ? std::string() : words.front();
  // No filter means that the full listing is shown.
  if (!filter.empty()) {
    auto kept = listing.find(filter);
    if (kept == listing.end()) {
      std::string text = fmt::format("Extension '{}' not found", filter);
      co_return co_await reply_failure_to_command(std::move(text), conversation, context);
    }
    Listing only;
    // Takes the map node out before the listing is overwritten, so the entry is moved over rather
    // than copied.
    only.insert(listing.extract(kept));
    listing = std::move(only);
  }
  // Tests for extensions, not prompts: an extension with an empty prompt list still gets its
  // heading.
  if (listing.empty()) {
    std::string text = "No prompts available.\n";
    co_return co_await reply_to_command(std::move(text), conversation, context);
  }
  std::string text = "Available prompts:\n\n";
  for (const auto& [extension, prompts] : listing) {
    text += fmt::format("**{}**:\n", extension);
    for (const auto& prompt : prompts) {
      text += fmt::format("  - {}\n", prompt.name);
    }
    text += "\n";
  }
  co_return co_await reply_to_command(std::move(text), conversation, context);
}

std::string describe(const mcp::Prompt& prompt, const std::string& extension) {
  std::string text = fmt::format("\n**Prompt: {}**\n\n", prompt.name);
  if (prompt.description) {
    text += fmt::format("Description: {}\n\n", *prompt.description);
  }
  text += fmt::format("Extension: {}\n\n", extension);
  auto arguments = prompt.value.find("arguments");
  if (prompt.value.is_object() && arguments != prompt.value.end() && arguments->is_array()) {
    text += "Arguments:\n";
    for (const auto& argument : *arguments) {
      text += fmt::format("  - {}", argument.value("name", ""));
      // A description that is missing or not a string is left out, and the argument's line ends
      // after its name.
      if (auto d = argument.find("description"); d != argument.end() && d->is_string()) {
        text += fmt::format(": {}", d->get<std::string>());
      }
      text += "\n";
    }
  }
  return text;
}

async::Task<sm::StepResult> expand_prompt(std::string arguments, const sm::Session& session,
                                          const sm::Conversation& conversation, const sm::StepContext& context,
                                          extension_manager::ExtensionManager& extensions) {
  std::vector<std::string> tokens = tovan::session::split_whitespace(arguments);
  if (tokens.empty()) {
    std::string text = "Prompt name argument is required";
    co_return co_await reply_failure_to_command(std::move(text), conversation, context);
  }
  const std::string& name = tokens.front();
  std::string session_id = session.id;
  async::CancellationToken token = context.cancel();
  Listing listing = co_await extensions.list_prompts(std::move(session_id), std::move(token));
  // Points into the listing, which therefore has to stay unchanged for as long as the prompt is
  // used.
  const mcp::Prompt* found = nullptr;
  std::string extension;
  for (const auto& [key, prompts] : listing) {
    for (const auto& prompt : prompts) {
      // Names aren't qualified by extension, so the first match in key order wins: if both "alpha"
      // and "beta" offer "review", the one from "alpha" is taken.
      if (prompt.name == name) {
        found = &prompt;
        extension = key;
        break;
      }
    }
    // The inner break leaves just one extension's prompts; without this second one a later
    // extension could replace the match.
    if (found) {
      break;
    }
  }
  if (!found) {
    std::string text = fmt::format("Prompt '{}' not found", name);
    co_return co_await reply_failure_to_command(std::move(text), conversation, context);
  }
  // Recognized directly after the name and nowhere else. In "review x --info" the flag is passed
  // on as a prompt argument.
  if (tokens.size() >= 2 && tokens[1] == "--info") {
    std::string text = describe(*found, extension);
    co_return co_await reply_to_command(std::move(text), conversation, context);
  }

  // Skips the prompt name, so "review a=1" passes on the single token "a=1". With no further
  // tokens the span is empty, which is valid because at least one token exists.
  sm::Json values = agent::prompt_arguments_to_json(agent::parse_prompt_arguments(std::span(tokens).subspan(1)));
  // Separate copies are moved into the call because the name is used again in a later failure
  // message.
  std::string fetch_session = session.id;
  std::string fetch_extension = extension;
  std::string fetch_name = name;
  async::CancellationToken fetch_token = context.cancel();
  auto fetched = co_await extensions.get_prompt(std::move(fetch_session), std::move(fetch_extension),
                                                std::move(fetch_name), std::move(values), std::move(fetch_token));
  if (!fetched) {
    std::string text = "Error getting prompt: " + fetched.error().display();
    co_return co_await reply_failure_to_command(std::move(text), conversation, context);
  }

  TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
  const sm::Message& kickoff = turn.front();
  // The edit that hides the command needs an id to refer to, so without one the expansion ends in
  // an error instead of a reply.
  if (!kickoff.id) {
    co_return std::unexpected(Error(std::string(kNoCommandMessageId)));
  }
  sm::Step step;
  // The user goes on seeing the typed command, while the agent gets the expanded messages in its
  // place.
  step.items.push_back(sm::item::Conversation{sm::edit::SetVisibility{*kickoff.id, true, false}});
  for (std::size_t i = 0; i < fetched->messages.size(); ++i) {
    auto message = extension_manager::prompt_message_to_message(fetched->messages[i]);
    if (!message) {
      std::string text = message.error().message();
      co_return co_await reply_failure_to_command(std::move(text), conversation, context);
    }
    // Roles must alternate starting with the user: positions 0 and 2 are User, 1 is Assistant. Two
    // user messages in a row fail with "Expected Assistant message at position 1, but found User".
    const Role expected = i % 2 == 0 ? Role::User : Role::Assistant;
    if (message->role != expected) {
      std::string text = fmt::format("Expected {} message at position {}, but found {}", role_name(expected), i,
                                     role_name(message->role));
      co_return co_await reply_failure_to_command(std::move(text), conversation, context);
    }
    // The reverse of the kickoff message's visibility: the agent reads the expansion, the user
    // doesn't see it.
    message->metadata.user_visible = false;
    message->metadata.agent_visible = true;
    step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(*message)}});
  }
  // Without this check the step would hide the command and put nothing in its place, leaving the
  // agent without any input from it.
  if (fetched->messages.empty()) {
    std::string text = fmt::format("Prompt '{}' returned no messages", name);
    co_return co_await reply_failure_to_command(std::move(text), conversation, context);
  }
  co_return std::optional<sm::Step>(std::move(step));
}

}  // namespace

// Other command names give an empty result rather than an error, which tells the caller that
// nothing was handled here.
async::Task<sm::StepResult> handle_prompt_commands(const sm::SlashCommand& command, const sm::Session& session,
                                                   const sm::Conversation& conversation,
                                                   const sm::StepContext& context,
                                                   extension_manager::ExtensionManager& extensions) {
  if (command.name == "prompts") {
    co_return co_await list_prompts(command.arguments, session, conversation, context, extensions);
  }
  if (command.name == "prompt") {
    co_return co_await expand_prompt(command.arguments, session, conversation, context, extensions);
  }
  co_return std::optional<sm::Step>();
}

}  // namespace tovan::agent_state_machine
