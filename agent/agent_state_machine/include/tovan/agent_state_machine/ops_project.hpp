#pragma once
// The "project" operation: a system-prompt section about the session's project.

#include <string_view>

#include <tovan/state_machine/operation.hpp>

namespace tovan::agent_state_machine {

using tovan::state_machine::OperationPtr;

class ProjectOperation final : public tovan::state_machine::Operation {
public:
  [[nodiscard]] std::string_view name() const override { return "project"; }
  // "# Project: <name>", then the description and the notes when they are not empty; no
  // section without a project or when it cannot be loaded.
  async::Task<Result<std::vector<tovan::state_machine::PromptSection>>> tool_steps(
      const tovan::state_machine::Session& session, const tovan::state_machine::Conversation& conversation) override;
};

[[nodiscard]] OperationPtr make_project_operation();

}  // namespace tovan::agent_state_machine
