#pragma once
// The recipe and agent sources a working folder can name, for prompt mentions and the
// summon extension's load and delegate: recipe files (.yaml, .json) and agent files
// (Markdown whose frontmatter names the agent) of the project's folders, the folders of
// TOVAN_RECIPE_PATH (split at ";") and the user-wide folders. The first source of a name
// wins across kinds, so a project's source hides a user-wide one.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/os/environment.hpp>
#include <tovan/skills/source.hpp>

namespace tovan::sources {

// In discovery order. Unreadable folders are skipped silently, unreadable or undecodable
// files with a warning; never fails.
[[nodiscard]] std::vector<skills::Source> discover_sources(const std::filesystem::path& working_dir,
                                                           const os::Environment& env = os::process_environment());

// Outcome of reading one agent file: an agent, nothing (no frontmatter, or one without a
// name: passed over quietly), or the reason it does not read.
struct AgentFileOutcome {
  std::optional<skills::Source> agent;
  std::optional<std::string> error;
};
// name required; description, else "Agent" or "Agent (<model>)"; "model" as its one property.
[[nodiscard]] AgentFileOutcome parse_agent_file(std::string_view text);

}  // namespace tovan::sources
