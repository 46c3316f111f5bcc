#pragma once
// The sources a client lists: skills (and, when asked, those of every registered project),
// built-in skills, agents of the project's, the user's and the caller's agent folders, and
// projects; sorted by name.

#include <optional>
#include <string>
#include <vector>

#include <tovan/skills/source.hpp>

#include "tovan/sources/source_error.hpp"
#include "tovan/sources/source_lookup.hpp"

namespace tovan::sources {

// Without a type: skills, then projects. Recipes and sub-recipes are refused. A project
// folder that is blank counts as none.
[[nodiscard]] SourceResult<std::vector<skills::Source>> list_sources(
    const std::optional<skills::SourceType>& type, const std::optional<std::string>& project_dir,
    bool include_project_sources, const std::vector<ExtraAgentRoot>& extra_roots);

}  // namespace tovan::sources
