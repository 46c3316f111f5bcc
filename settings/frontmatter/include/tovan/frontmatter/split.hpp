#pragma once
// The strict split of a Markdown file with a YAML head: the text is cut at every "---",
// wherever it stands; the second piece is the head, and the pieces after it, joined again
// with "---", are the body.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovan::frontmatter {

// The head (white space trimmed) and the body (joined again, trimmed); nothing when the
// text holds fewer than two markers.
[[nodiscard]] std::optional<std::pair<std::string_view, std::string>> split_frontmatter(std::string_view text);

}  // namespace tovan::frontmatter
