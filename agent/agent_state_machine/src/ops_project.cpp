/*
 * Supplies a "project" prompt section with the context text found for the session's project id.
 * When there is no text the returned list is empty, which is a normal result and not an error.
 */
#include "tovan/agent_state_machine/ops_project.hpp"

#include <tovan/agent/project_context.hpp>

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;

async::Task<Result<std::vector<sm::PromptSection>>> ProjectOperation::tool_steps(const sm::Session& session,
                                                                                 const sm::Conversation&) {
  std::vector<sm::PromptSection> sections;
  if (auto text = agent::project_context(session.project_id)) sections.emplace_back("project", std::move(*text));
  co_return sections;
}

OperationPtr make_project_operation() { return std::make_shared<ProjectOperation>(); }

}  // namespace tovan::agent_state_machine
