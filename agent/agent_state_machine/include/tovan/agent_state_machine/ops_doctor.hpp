#pragma once
// The "doctor" operation: /doctor runs the diagnostics for the session's agent and shows
// their notice to the user, or hands their report to the model to investigate.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tovan/agent/agent.hpp>
#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

using tovan::state_machine::OperationPtr;

// Shows one line of the diagnostics' progress while they run.
using DoctorProgress = std::function<async::Task<void>(std::string line)>;

// The diagnostics for an agent and a session: a notice (assistant) or a report (user).
using DoctorRunner = std::function<async::Task<Result<conversation::Message>>(
    std::shared_ptr<agent::Agent> agent, std::string session_id, DoctorProgress progress)>;

class DoctorOperation final : public tovan::state_machine::Operation {
public:
  // The doctor of the program when no runner is given.
  explicit DoctorOperation(DoctorRunner runner = {});

  [[nodiscard]] std::string_view name() const override { return "doctor"; }
  async::Task<tovan::state_machine::StepResult> handle_command(
      const tovan::state_machine::SlashCommand& command, const tovan::state_machine::Session& session,
      const tovan::state_machine::Conversation& conversation,
      const tovan::state_machine::StepContext& context) override;

private:
  DoctorRunner runner_;
};

[[nodiscard]] OperationPtr make_doctor_operation();

}  // namespace tovan::agent_state_machine
