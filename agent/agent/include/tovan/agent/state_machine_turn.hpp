#pragma once
// The agent's road into the state machine. The agent library cannot see the engine's
// operations (they live above it), so the operations library installs, once per process,
// the engine that runs a turn and a typed command; a state-machine reply without it fails
// with kNoStateMachineOperations.
//
//   install_turn_engine(std::make_shared<const MyEngine>());
//   auto stream = co_await agent->reply(message, {.id = session_id}, cancel, true);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/log/context.hpp>
#include <tovan/reply_stream/step_context.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {

inline constexpr std::string_view kNoStateMachineOperations =
    "state machine operations are not installed in this program";

// What one run of a state-machine turn is built from.
struct StateMachineTurnInputs {
  std::shared_ptr<Agent> agent;
  provider::ProviderPtr provider;
  provider::ModelConfig model_config;
  std::uint64_t context_limit = 0;        // tokens
  std::optional<std::uint32_t> max_turns;  // the caller's limit, when it gave one
  async::CancellationToken cancel;
  std::shared_ptr<SteeringQueue> steering;  // the session's queue
};

// The body of one state-machine run: takes steps and sends their events through the
// context it is lent.
using TurnBody = std::function<async::Task<Result<void>>(const tovan::reply_stream::StepContext&)>;

// The events `body` sends, in order, through a channel of kEventChannelCapacity items:
// the run never gets more than that far ahead of the consumer. `body` runs with
// `session_id` as the current session (session_context). A failed run's error is the
// last item and events still queued then are dropped; after a successful run the queued
// events are passed on until every sender is gone. Dropping the stream abandons the run.
reply_stream::ReplyStream turn_event_stream(const async::Executor& ex, std::string session_id, TurnBody body,
                              async::CancellationToken cancel);

// What a typed command runs with: the store, the session it was typed into (with its
// messages), the text, where its events are shown (none: they go nowhere) and how the
// usage of its model calls is recorded (compaction: the summarising call's).
using UsageRecorder = std::function<async::Task<Result<void>>(provider::ProviderUsage usage, bool compaction)>;
struct CommandRun {
  std::shared_ptr<session::SessionManager> sessions;
  session_record::Session session;
  std::string text;
  const reply_stream::StepContext* shown = nullptr;
  UsageRecorder record_usage;
};

// The installed engine of state-machine turns.
class TurnEngine {
public:
  virtual ~TurnEngine() = default;
  // The body of one turn over the stored session `session_id`.
  [[nodiscard]] virtual TurnBody turn(StateMachineTurnInputs inputs, std::shared_ptr<session::SessionManager> sessions,
                                      std::string session_id, log::Span span) const = 0;
  // The typed text run as the turn's slash command, with the history it rewrites and the
  // usage it had stored: the command's answer, else the prompt it stands for; nothing when
  // the text is no command.
  [[nodiscard]] virtual async::Task<Result<std::optional<conversation::Message>>> command(StateMachineTurnInputs inputs,
                                                                                        CommandRun run) const = 0;
};

// Installs the engine for the life of the process. The first one stays: later calls
// return false and drop theirs.
bool install_turn_engine(std::shared_ptr<const TurnEngine> engine);
// The installed engine, or the error kNoStateMachineOperations.
[[nodiscard]] Result<std::shared_ptr<const TurnEngine>> turn_engine();

// What the agent keeps per session across state-machine turns.
struct SessionTurnState {
  std::shared_ptr<SteeringQueue> steering;
};

}  // namespace tovan::agent
