#pragma once
// The recipe and agent sources a working folder can name: recipe files (.yaml, .json)
// and agent files (Markdown with a front matter naming the agent) of the project's
// folders, TOVAN_RECIPE_PATH and the user-wide folders, the first of a name winning.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <tovan/skills/source.hpp>

namespace tovan::acp::server {

// In discovery order; unreadable folders and files are skipped, never reported.
[[nodiscard]] std::vector<skills::Source> discover_sources(const std::filesystem::path& working_dir);

// An agent file's source: none without a front matter or without a name in it.
[[nodiscard]] std::optional<skills::Source> parse_agent_file(std::string_view text);

}  // namespace tovan::acp::server
