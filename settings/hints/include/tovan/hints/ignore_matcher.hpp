#pragma once
// A gitignore-style matcher rooted at one folder: patterns from any number of ignore
// files, all matched against paths relative to the root. The last matching pattern
// decides; a path below an ignored folder is ignored.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::hints {

class IgnoreMatcher {
public:
  // A matcher without patterns: it ignores nothing.
  explicit IgnoreMatcher(std::filesystem::path root);

  // Adds the patterns of an ignore file; false when it cannot be read (nothing added).
  bool add_file(const std::filesystem::path& file);
  // Adds the patterns of an ignore file's text.
  void add_patterns(std::string_view text);

  // Whether the path (absolute, or relative to the root) is ignored. Paths outside the
  // root are never ignored.
  [[nodiscard]] bool is_ignored(const std::filesystem::path& path, bool is_dir) const;
  // Whether the path itself is ignored, whatever the folders above it are: for a walk
  // that starts inside a folder the user named, which is read even when ignored.
  [[nodiscard]] bool entry_is_ignored(const std::filesystem::path& path, bool is_dir) const;
  [[nodiscard]] bool empty() const { return patterns_.empty(); }
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }

private:
  struct Pattern {
    std::string glob;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;  // matched against the whole relative path, else the last name
  };
  // The decision of the last matching pattern for one relative path: -1 none, 0 kept,
  // 1 ignored.
  [[nodiscard]] int decide(std::string_view relative, bool is_dir) const;
  // The path relative to the root with "/" between names; none outside the root, at the
  // root itself, or when there are no patterns.
  [[nodiscard]] std::optional<std::string> relative_path(const std::filesystem::path& path) const;

  std::filesystem::path root_;
  std::filesystem::path canonical_root_;
  std::vector<Pattern> patterns_;
};

// Shell-glob matching as ignore files use it: "*" and "?" stay within one path
// component, "[...]" is a class, "\" escapes, "**" between separators spans folders.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view path);

}  // namespace tovan::hints
