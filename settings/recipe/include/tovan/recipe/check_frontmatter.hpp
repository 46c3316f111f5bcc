#pragma once
// The YAML frontmatter of a review check file: which check it is and how it runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"

namespace tovan::recipe {

struct CheckFrontmatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> model;
  std::optional<std::uint64_t> turn_limit;  // "turn-limit"
  std::optional<std::vector<std::string>> tools;
  std::optional<std::string> severity_default;  // "severity-default"
  friend bool operator==(const CheckFrontmatter&, const CheckFrontmatter&) = default;
};

// Decodes the frontmatter text (one YAML document; empty gives every member absent).
// Scalars are taken as their text, a plain null leaves a member absent, unknown keys are
// skipped, a known key given twice fails.
[[nodiscard]] tovan::Result<CheckFrontmatter> decode_check_frontmatter(std::string_view text);

}  // namespace tovan::recipe
