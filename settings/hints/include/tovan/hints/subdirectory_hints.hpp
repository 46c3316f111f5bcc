#pragma once
// Hints of folders below the working folder that tool calls touched: each folder's hint
// files (with those of the folders between it and the working folder) become one extra
// system-prompt section, loaded once per folder for the life of the state.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::hints {

// A section of the system prompt: key "subdir_hints:<folder>".
struct SubdirectoryHint {
  std::string key;
  std::string text;
};

class SubdirectoryHints {
public:
  // With the configured context file names, fixed from now on.
  SubdirectoryHints();
  explicit SubdirectoryHints(std::vector<std::string> file_names);

  // A folder to look at on the next load.
  void add_pending(std::filesystem::path folder);
  // Takes the pending folders and gives the sections of those not seen before, in
  // pending order.
  [[nodiscard]] std::vector<SubdirectoryHint> load(const std::filesystem::path& working_dir);

  [[nodiscard]] const std::vector<std::string>& file_names() const { return file_names_; }
  [[nodiscard]] bool has_pending() const { return !pending_.empty(); }

private:
  std::vector<std::filesystem::path> pending_;
  std::vector<std::string> file_names_;
  std::set<std::filesystem::path> loaded_;
};

// The folder a path named in a tool argument points into: the path (joined to the
// working folder when relative), then its parent; none for a root.
[[nodiscard]] std::optional<std::filesystem::path> argument_directory(const std::filesystem::path& path,
                                                                      const std::filesystem::path& working_dir);

}  // namespace tovan::hints
