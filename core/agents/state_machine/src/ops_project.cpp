/*
 * Contributes a "project" prompt section for a session that has a project id: a heading with the
 * project's name, then its description and its content, each set off by a blank line and left out
 * when empty.
 */
#include "tovan/agent_state_machine/ops_project.hpp"

#include <tovan/sources/projects.hpp>

namespace tovan::agent::state_machine {

namespace sm = tovan::state_machine;

async::Task<Result<std::vector<sm::PromptSection>>> ProjectOperation::tool_steps(const sm::Session& session,
                                                                                 const sm::Conversation&) {
  std::vector<sm::PromptSection> sections;
  // Without a project id the result is an empty list, which counts as success.
  if (!session.project_id) co_return sections;
  // A project that cannot be loaded only leaves its section out.
  auto project = sources::load_project(*session.project_id);
  if (!project) co_return sections;
  std::string text = "# Project: " + project->name;
  if (!project->description.empty()) text += "\n\n" + project->description;
  if (!project->content.empty()) text += "\n\n" + project->content;
  sections.emplace_back("project", std::move(text));
  co_return sections;
}

OperationPtr make_project_operation() { return std::make_shared<ProjectOperation>(); }

}  // namespace tovan::agent::state_machine
