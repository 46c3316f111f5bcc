#pragma once
// Agent files: one Markdown file per agent with a frontmatter that names and describes it;
// the rules that the listing, creation and update share.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <tovan/skills/source.hpp>

#include "tovan/sources/markdown_source.hpp"
#include "tovan/sources/source_error.hpp"

namespace tovan::sources {

// Trimmed, not empty, at most 80 characters, no "/" or "\".
[[nodiscard]] SourceResult<void> validate_agent_name(std::string_view name);

// The file stem of an agent's file: lower case, ASCII letters and digits kept, every other
// character a hyphen, runs collapsed, trimmed, at most 64 characters; "agent" when empty.
[[nodiscard]] std::string agent_file_stem(std::string_view name);

// The strict split; a file without frontmatter or with one that does not read is refused.
[[nodiscard]] SourceResult<std::pair<MarkdownSourceFrontmatter, std::string>> parse_agent_frontmatter(
    std::string_view text);

[[nodiscard]] SourceResult<skills::Source> agent_source_from_text(std::string_view text, const std::filesystem::path& path,
                                                                  bool global, bool writable);

// The file read below its real folder (at most 1 MiB of UTF-8), then as above.
[[nodiscard]] SourceResult<skills::Source> load_agent_source(const std::filesystem::path& path, bool global,
                                                             bool writable);

}  // namespace tovan::sources
