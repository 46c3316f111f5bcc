/*
 * Answers the "doctor" command by running a diagnosis on the agent that serves the session. The
 * work is done by a runner passed to the constructor, or by program_doctor if that is empty. While
 * it runs, progress lines reach the user through a callback. Its report then becomes a reply or a
 * prompt, depending on the role of the message.
 */
#include "tovan/agent_state_machine/ops_doctor.hpp"

#include <tovan/doctor/doctor.hpp>

#include "tovan/agent_state_machine/command_replies.hpp"
#include "tovan/agent_state_machine/execution_manager_slot.hpp"
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

namespace {

async::Task<Result<conversation::Message>> program_doctor(std::shared_ptr<agent::Agent> agent, std::string session_id,
                                                          DoctorProgress progress) {
  co_return co_await doctor::run_doctor(std::move(agent), std::move(session_id), doctor::registry_catalog(),
                                        std::move(progress));
}

// What is being tried, as the passing status line; it is shown, never stored.
async::Task<void> show_progress(const sm::StepContext* context, std::string line) {
  // The line is a by-value parameter, so the coroutine owns its text even if the caller's string
  // is gone when it resumes.
  auto shown = conversation::Message::assistant().with_content(conversation::SystemNotificationContent{
      conversation::SystemNotificationType::ThinkingMessage, std::move(line), std::nullopt});
  shown.metadata.agent_visible = false;
  co_await context->emit_message(std::move(shown));
}

}  // namespace

DoctorOperation::DoctorOperation(DoctorRunner runner)
    : runner_(runner ? std::move(runner) : DoctorRunner(&program_doctor)) {}

async::Task<sm::StepResult> DoctorOperation::handle_command(const sm::SlashCommand& command, const sm::Session& session,
                                                            const sm::Conversation& conversation,
                                                            const sm::StepContext& context) {
  if (command.name != "doctor") co_return std::optional<sm::Step>();
  // Checked before the agent is fetched and the diagnosis starts, so an error here costs no work.
  TOVAN_CO_TRY_VOID(command_message(conversation));

  TOVAN_CO_TRY(auto manager, execution_manager_instance());
  TOVAN_CO_TRY(auto served, co_await (manager)->agent_for_session(session.id));

  // The callback holds a bare pointer to the context. That holds good while this coroutine waits
  // for the runner, so a runner must not keep the callback beyond its own end.
  DoctorProgress progress = [shown = &context](std::string line) { return show_progress(shown, std::move(line)); };
  auto report = co_await runner_(served.agent, session.id, std::move(progress));
  // A failed run is turned into assistant text, so the user gets the reason as an ordinary reply.
  conversation::Message message =
      report ? std::move(*report) : conversation::Message::assistant().with_text(report.error().message());
  if (message.role == conversation::Role::Assistant) {
    co_return co_await reply_with_message(std::move(message), conversation, context);
  }
  co_return command_prompt(std::move(message), conversation);
}

OperationPtr make_doctor_operation() { return std::make_shared<DoctorOperation>(); }

}  // namespace tovan::agent_state_machine
