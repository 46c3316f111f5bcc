// The slash commands of the ordinary reply. They are the state-machine turn's own
// commands, which the installed engine runs over the stored session; the typed message
// and the answer are stored by the reply entry.

#include <tovan/agent/agent.hpp>
#include <tovan/agent/state_machine_turn.hpp>
#include <tovan/base/text.hpp>
#include <tovan/session/session_manager.hpp>

#include "command_outcome.hpp"
#include "prompt_command_run.hpp"
#include "usage_recording.hpp"
#include "tovan/base/try.hpp"

namespace tovan::agent {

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
    co_return co_await run_prompt_command(*this, std::move(session_id), std::move(*words), shown);
  }
  auto engine = turn_engine();
  if (!engine) {
    // A program without the turn engine has no commands.
    co_return std::optional<conversation::Message>();
  }
  TOVAN_CO_TRY(auto inputs, co_await turn_inputs(session_id));
  auto session = co_await options_.sessions->get_session(session_id, true);
  if (!session) {
    co_return std::unexpected(session::to_error(session.error()));
  }
  std::optional<std::string> schedule_id = session->schedule_id;
  CommandRun run{.sessions = options_.sessions,
                 .session = std::move(*session),
                 .text = std::move(text),
                 .shown = shown,
                 .record_usage = [this, session_id, schedule_id](provider::ProviderUsage usage, bool compaction) {
                   return record_command_usage(*this, session_id, schedule_id, std::move(usage), compaction);
                 }};
  std::shared_ptr<const TurnEngine> held = std::move(*engine);
  co_return co_await held->command(std::move(inputs), std::move(run));
}

}  // namespace tovan::agent
