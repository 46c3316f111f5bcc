#pragma once
// One review check: a reviewer's prompt with its settings, from a check file in an
// `.agents/checks` folder or derived from a `.agents/REVIEW.md` rule file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovan::review_checks {

struct ReviewCheck {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> default_severity;
  std::string instructions;  // the body of the check's Markdown file
  std::string scope;         // folder below the scan root it applies to; empty for the root
  std::optional<std::string> model;
  std::optional<std::vector<std::string>> tools;  // present: the check declares an allowlist
  std::optional<std::uint64_t> turn_limit;
  std::filesystem::path path;  // the file it came from; for rules, the REVIEW.md
};

}  // namespace tovan::review_checks
