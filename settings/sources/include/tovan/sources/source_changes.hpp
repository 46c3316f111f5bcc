#pragma once
// Creating, rewriting (a skill's folder follows its new name) and removing the sources that
// can be changed: skills (a folder holding SKILL.md), agents (one Markdown file, its name
// fixed at creation) and projects ("<slug>.md" in the projects folder, its slug fixed).
// Nothing is locked and nothing is rolled back: what a failed step left on disk stays.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/skills/source.hpp>

#include "tovan/base/json.hpp"
#include "tovan/sources/source_error.hpp"
#include "tovan/sources/source_lookup.hpp"

namespace tovan::sources {

// The properties of a source: a JSON object.
using Properties = Json;

// Skills, agents and projects pass; the other kinds are
// "Source type '<display text>' is not supported for mutation."
[[nodiscard]] SourceResult<void> require_mutable_type(skills::SourceType type);

// SKILL.md: the name, the description single-quoted, the properties as "metadata", the body.
[[nodiscard]] std::string render_skill_md(std::string_view name, std::string_view description,
                                          std::string_view content, const Properties& properties);

// Agent and project files: name, description and the other properties as YAML, the body.
[[nodiscard]] SourceResult<std::string> render_markdown_source(std::string_view name, std::string_view description,
                                                               std::string_view content, const Properties& properties);

// The user's skills folder when global, else the project folder's .agents/skills.
[[nodiscard]] SourceResult<std::filesystem::path> skills_dir_for_target(bool global,
                                                                        const std::optional<std::string>& project_dir);

[[nodiscard]] SourceResult<skills::Source> create_source(skills::SourceType type, std::string_view name,
                                                         std::string_view description, std::string_view content,
                                                         bool global, const std::optional<std::string>& project_dir,
                                                         const Properties& properties);

// In the user's agents folder or the project's .agents/agents, as "<stem>.md" or the first
// free "<stem>-<n>.md".
[[nodiscard]] SourceResult<skills::Source> create_agent_source(std::string_view name, std::string_view description,
                                                               std::string_view content, bool global,
                                                               const std::optional<std::string>& project_dir,
                                                               const Properties& properties);

// Without properties the stored ones are kept.
[[nodiscard]] SourceResult<skills::Source> update_source(skills::SourceType type, std::string_view path,
                                                         std::string_view name, std::string_view description,
                                                         std::string_view content,
                                                         const std::optional<Properties>& properties,
                                                         const std::vector<ExtraAgentRoot>& extra_roots);

[[nodiscard]] SourceResult<void> delete_source(skills::SourceType type, std::string_view path,
                                               const std::vector<ExtraAgentRoot>& extra_roots);

// "Source is read-only" below an extra root that is not writable.
[[nodiscard]] SourceResult<void> check_writable(const std::filesystem::path& file,
                                                const std::vector<ExtraAgentRoot>& extra_roots);

}  // namespace tovan::sources
