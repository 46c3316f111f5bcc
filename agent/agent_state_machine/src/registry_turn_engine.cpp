// Runs the agent's state-machine turns and typed commands over a registry of operations.

#include <tovan/agent_state_machine/registry_turn_engine.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/state_machine/machine.hpp>
#include <tovan/state_machine_session/step_application.hpp>
#include <tovan/state_machine_session/turn.hpp>

#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = tovan::state_machine;

// Compared with the names the operations report, so it has to match the slash command operation's
// own name exactly.
constexpr std::string_view kSlashCommandEntry = "slash_command";

// The coroutine shares ownership of the machine, which run_turn receives by reference. The context
// is a bare pointer and has to stay alive until the task has finished.
async::Task<Result<void>> run_machine(std::shared_ptr<sm::Machine> machine,
                                      std::shared_ptr<const session::SessionManager> sessions, std::string session_id,
                                      const reply_stream::StepContext* context, log::Span span) {
  TOVAN_CO_TRY_VOID(co_await state_machine_session::run_turn(*machine, std::move(sessions), std::move(session_id),
                                                             *context, std::move(span)));
  co_return Result<void>{};
}

// The pointer refers to an operation held by the registry, so the registry must outlive its use.
// Null means that no such entry is registered.
sm::Operation* slash_command_entry(const sm::OperationRegistry& registry) {
  for (const auto& entry : registry) {
    if (sm::operation_of(entry).name() == kSlashCommandEntry) {
      return &sm::operation_of(entry);
    }
  }
  return nullptr;
}

// What the command's step says: its answer, else the prompt it stands for. The entry
// appends the typed message again before its answer; that copy is the reply entry's to
// store. Rewritten history and usage are stored on the way.
async::Task<Result<std::optional<conversation::Message>>> apply_command_step(sm::Step step, agent::CommandRun run) {
  std::optional<conversation::Message> answer;
  std::optional<conversation::Message> prompt;
  for (auto& item : step.items) {
    if (auto* change = std::get_if<sm::item::Conversation>(&item)) {
      if (auto* appended = std::get_if<sm::edit::Append>(&change->edit)) {
        // A later assistant message replaces an earlier one. Other roles count as the prompt only
        // until an answer is found: a step appending user "/x" and then assistant "done" yields
        // "done", while one appending just a user message yields that message.
        if (appended->message.role == conversation::Role::Assistant) {
          answer = std::move(appended->message);
        } else if (!answer) {
          prompt = std::move(appended->message);
        }
      } else if (auto* replaced = std::get_if<sm::edit::Replace>(&change->edit)) {
        // Stored at once, in item order. If a later item fails, the function returns the error,
        // but what was stored before it remains.
        TOVAN_CO_TRY_VOID(co_await state_machine_session::store_replacement(*run.sessions, run.session, *replaced));
      }
    } else if (auto* compacted = std::get_if<sm::item::Compaction>(&item)) {
      auto stored = co_await run.sessions->replace_conversation(run.session.id, std::move(compacted->messages));
      if (!stored) {
        co_return std::unexpected(session::to_error(stored.error()));
      }
      if (compacted->usage) {
        // The flag sets usage from a compaction apart from ordinary usage, which is recorded with
        // false.
        TOVAN_CO_TRY_VOID(co_await run.record_usage(std::move(*compacted->usage), true));
      }
    } else if (auto* used = std::get_if<sm::item::Usage>(&item)) {
      TOVAN_CO_TRY_VOID(co_await run.record_usage(std::move(used->usage), false));
    }
  }
  // Empty when the step appended no message, for instance when it held nothing but usage.
  co_return answer ? std::move(answer) : std::move(prompt);
}

// Keeps the builder and no per-session state; a fresh registry is built for a turn and for a
// command, from the inputs of that call.
class RegistryTurnEngine final : public agent::TurnEngine {
public:
  explicit RegistryTurnEngine(OperationRegistryBuilder build) : build_(std::move(build)) {}

  agent::TurnBody turn(agent::StateMachineTurnInputs inputs, std::shared_ptr<session::SessionManager> sessions,
                       std::string session_id, log::Span span) const override {
    auto machine = std::make_shared<sm::Machine>(build_(inputs), inputs.cancel);
    std::shared_ptr<const session::SessionManager> store = std::move(sessions);
    // The lambda isn't a coroutine itself: it copies its captures into run_machine's parameters,
    // so the task doesn't depend on the lambda staying alive. The machine is built before this
    // point, so calling the body twice would reuse it.
    return [machine, store, session_id, span](const reply_stream::StepContext& context) {
      return run_machine(machine, store, session_id, &context, span);
    };
  }

  async::Task<Result<std::optional<conversation::Message>>> command(agent::StateMachineTurnInputs inputs,
                                                                    agent::CommandRun run) const override {
    // Kept as a local for the whole coroutine because the operation pointer found below refers
    // into it while the command is awaited.
    sm::OperationRegistry registry = build_(inputs);
    sm::Operation* commands = slash_command_entry(registry);
    if (!commands) {
      co_return std::optional<conversation::Message>();
    }
    // The history is copied out and then cleared from the session, so the command gets it through
    // the conversation argument alone. A session without history starts from the typed message.
    sm::Conversation conversation = run.session.conversation.value_or(sm::Conversation{});
    // The generated id lets a command refer to the typed message, as a prompt expansion does to
    // hide it.
    conversation.push_back(conversation::Message::user().with_text(std::move(run.text)).with_generated_id());
    run.session.conversation.reset();
    // Without a caller to show them, the entry's events go nowhere.
    auto [events, ignored] = async::make_unbounded_channel<reply_stream::StreamItem>();
    // The receiving end stays in scope until the command is done, though nothing reads from it.
    // The token is a new one, not the one from the inputs.
    reply_stream::StepContext unshown(std::move(events), async::CancellationToken{});
    TOVAN_CO_TRY(auto step, co_await commands->run(run.session, conversation, run.shown ? *run.shown : unshown));
    if (!step) {
      co_return std::optional<conversation::Message>();
    }
    co_return co_await apply_command_step(std::move(*step), std::move(run));
  }

private:
  // Invoked from const methods, so it is called through a const reference.
  OperationRegistryBuilder build_;
};

}  // namespace

std::shared_ptr<const agent::TurnEngine> registry_turn_engine(OperationRegistryBuilder build) {
  return std::make_shared<const RegistryTurnEngine>(std::move(build));
}

}  // namespace tovan::agent_state_machine
