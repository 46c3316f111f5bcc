#pragma once
// Sources kept as Markdown files (projects, agents): an optional YAML frontmatter between
// two "---" markers, then the Markdown body.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tovan/base/json.hpp"

#include <tovan/base/error.hpp>

namespace tovan::sources {

struct MarkdownSourceFrontmatter {
  std::string name;
  std::string description;
  // Every other top-level key.
  Json properties = Json::object();
};

// The strict split (`frontmatter::split_frontmatter`): the second piece is the frontmatter,
// the rest (joined again) the body. None with fewer than two markers, an error when the
// frontmatter does not read.
[[nodiscard]] std::optional<Result<std::pair<MarkdownSourceFrontmatter, std::string>>> parse_frontmatter(
    std::string_view text);

// The lenient split: a text starting (after blanks) with a marker whose frontmatter reads
// is split; anything else is an empty frontmatter and the whole text as body.
[[nodiscard]] std::pair<MarkdownSourceFrontmatter, std::string> parse_markdown_source(std::string_view text);

// A slug: 1 to 64 characters of a-z, 0-9 and "-", not starting or ending with "-".
[[nodiscard]] Result<void> validate_source_name(std::string_view name);

// The text of a source file: its folder made real, the file read below it without
// following links, at most 1 MiB of UTF-8.
[[nodiscard]] Result<std::string> read_source_text(const std::filesystem::path& path);

}  // namespace tovan::sources
