// The slash commands of the ordinary reply. They are the state-machine turn's own
// commands: its "slash_command" entry runs over the stored session with the typed message
// as the prompt, and the step it takes is read back as the command's answer or prompt.
// Rewritten history and usage are stored here; the typed message and the answer are
// stored by the reply entry.

#include <tovan/agent/agent.hpp>
#include <tovan/agent/state_machine_turn.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/base/text.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine_session/step_application.hpp>

#include "command_outcome.hpp"
#include "prompt_command_run.hpp"
#include "usage_recording.hpp"
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

namespace sm = tovan::state_machine;

constexpr std::string_view kSlashCommandEntry = "slash_command";

}  // namespace

async::Task<Result<std::optional<conversation::Message>>> Agent::execute_command(std::string text, std::string session_id,
                                                                   const reply_stream::StepContext* shown) {
  if (options_.commands) {
    co_return co_await options_.commands(std::move(text), std::move(session_id));
  }
  if (!may_be_command_text(text)) {
    co_return std::optional<conversation::Message>();
  }
  // Running a prompt keeps its messages in the session itself, which a step over a copy
  // of the conversation cannot do.
  if (auto words = prompt_run_words(text)) {
    co_return co_await run_prompt_command(*this, std::move(session_id), std::move(*words));
  }
  auto builder = operation_registry_builder();
  if (!builder) {
    // A program without the turn operations has no commands.
    co_return std::optional<conversation::Message>();
  }
  TOVAN_CO_TRY(auto inputs, co_await turn_inputs(session_id));
  auto session = co_await options_.sessions->get_session(session_id, true);
  if (!session) {
    co_return std::unexpected(session::to_error(session.error()));
  }
  sm::OperationRegistry registry = (**builder)(inputs);
  sm::Operation* commands = nullptr;
  for (const auto& entry : registry) {
    if (sm::operation_of(entry).name() == kSlashCommandEntry) {
      commands = &sm::operation_of(entry);
      break;
    }
  }
  if (!commands) {
    co_return std::optional<conversation::Message>();
  }

  sm::Conversation conversation = session->conversation.value_or(sm::Conversation{});
  conversation.push_back(conversation::Message::user().with_text(std::move(text)).with_generated_id());
  session->conversation.reset();
  // Without a caller to show them, the entry's events go nowhere.
  auto [events, ignored] = async::make_unbounded_channel<reply_stream::StreamItem>();
  reply_stream::StepContext unshown(std::move(events), async::CancellationToken{});
  TOVAN_CO_TRY(auto step, co_await commands->run(*session, conversation, shown ? *shown : unshown));
  if (!step) {
    co_return std::optional<conversation::Message>();
  }

  std::optional<conversation::Message> answer;
  std::optional<conversation::Message> prompt;
  for (auto& item : (step)->items) {
    if (auto* change = std::get_if<sm::item::Conversation>(&item)) {
      if (auto* appended = std::get_if<sm::edit::Append>(&change->edit)) {
        // The entry appends the typed message again before its answer; that copy is the
        // reply entry's to store.
        if (appended->message.role == conversation::Role::Assistant) {
          answer = std::move(appended->message);
        } else if (!answer) {
          prompt = std::move(appended->message);
        }
      } else if (auto* replaced = std::get_if<sm::edit::Replace>(&change->edit)) {
        TOVAN_CO_TRY_VOID(co_await ::tovan::state_machine_session::store_replacement(*options_.sessions, *session, *replaced));
      }
    } else if (auto* compacted = std::get_if<sm::item::Compaction>(&item)) {
      auto stored = co_await options_.sessions->replace_conversation(session_id, std::move(compacted->messages));
      if (!stored) {
        co_return std::unexpected(session::to_error(stored.error()));
      }
      if (compacted->usage) {
        TOVAN_CO_TRY_VOID(co_await record_command_usage(*this, session_id, session->schedule_id, std::move(*compacted->usage), true));
      }
    } else if (auto* used = std::get_if<sm::item::Usage>(&item)) {
      TOVAN_CO_TRY_VOID(co_await record_command_usage(*this, session_id, session->schedule_id, std::move(used->usage),
                                                    false));
    }
  }
  if (answer) {
    co_return answer;
  }
  co_return prompt;
}

}  // namespace tovan::agent
