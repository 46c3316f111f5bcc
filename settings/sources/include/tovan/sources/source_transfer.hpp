#pragma once
// Carrying a skill, an agent or a project between installations as a small JSON document
// (version 1): export reads one stored source, import creates the source a document
// describes through the ordinary create operations.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/base/json.hpp"

#include <tovan/skills/source.hpp>

#include "tovan/sources/source_error.hpp"
#include "tovan/sources/source_lookup.hpp"

namespace tovan::sources {

struct ExportedSource {
  std::string json;      // pretty-printed, two spaces per level
  std::string filename;  // "<name>.skill.json", "<stem>.agent.json", "<slug>.project.json"
};

[[nodiscard]] SourceResult<ExportedSource> export_source(skills::SourceType type, std::string_view path,
                                                         const std::vector<ExtraAgentRoot>& extra_roots);

// The one source created; a name already taken becomes "<name>-imported", then
// "<name>-imported-2", ... (agents take the next free file name instead).
[[nodiscard]] SourceResult<std::vector<skills::Source>> import_sources(std::string_view data, bool global,
                                                                       const std::optional<std::string>& project_dir);

// The value when it is an object, else none.
[[nodiscard]] std::optional<Json> properties_from_value(const Json& value);

}  // namespace tovan::sources
