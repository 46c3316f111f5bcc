#include "tovan/agent/project_context.hpp"

#include <tovan/sources/projects.hpp>

namespace tovan::agent {

std::optional<std::string> project_context(const std::optional<std::string>& project_id) {
  if (!project_id) return std::nullopt;
  // A project that cannot be loaded only leaves its text out.
  auto project = sources::load_project(*project_id);
  if (!project) return std::nullopt;
  std::string text = "# Project: " + project->name;
  if (!project->description.empty()) text += "\n\n" + project->description;
  if (!project->content.empty()) text += "\n\n" + project->content;
  return text;
}

}  // namespace tovan::agent
