#pragma once
// The memory files: one UTF-8 text file `<category>.txt` per category, in
// `.tovan/memory` under the agent's working folder (local) or in the user's global
// memory folder. An entry is an optional tag line ("# " and the tags), the data, and
// two line feeds; readers split the text at every "\n\n". No index and no cache: every
// operation reads or writes the files afresh.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::mcp_memory {

// A failed store operation: refused input (the category check) or the file system's
// own error text.
struct StoreError {
  bool invalid_input = false;
  std::string message;
};

template <class T = void>
using StoreResult = std::expected<T, StoreError>;

// Tag key ("untagged" for entries without tags) to memory lines.
using CategoryMemories = std::map<std::string, std::vector<std::string>>;
// Category name to all its memory lines.
using AllMemories = std::map<std::string, std::vector<std::string>>;

inline constexpr std::string_view category_refused = "memory category must be a single filename component";

// Whether `category` can name a file: no path parts, no "*", no device name.
[[nodiscard]] bool valid_category(std::string_view category);

class MemoryStore {
public:
  explicit MemoryStore(std::filesystem::path global_dir) : global_dir_(std::move(global_dir)) {}

  [[nodiscard]] const std::filesystem::path& global_dir() const { return global_dir_; }

  [[nodiscard]] std::filesystem::path memory_dir(bool is_global, const std::optional<std::string>& working_dir) const;
  [[nodiscard]] StoreResult<std::filesystem::path> category_file(std::string_view category, bool is_global,
                                                                 const std::optional<std::string>& working_dir) const;
  [[nodiscard]] StoreResult<CategoryMemories> read_category(std::string_view category, bool is_global,
                                                            const std::optional<std::string>& working_dir) const;
  [[nodiscard]] StoreResult<AllMemories> read_all_categories(bool is_global,
                                                             const std::optional<std::string>& working_dir) const;
  [[nodiscard]] StoreResult<> append_entry(std::string_view category, std::string_view data,
                                           const std::vector<std::string>& tags, bool is_global,
                                           const std::optional<std::string>& working_dir) const;
  [[nodiscard]] StoreResult<> remove_matching_entries(std::string_view category, std::string_view content,
                                                      bool is_global,
                                                      const std::optional<std::string>& working_dir) const;
  [[nodiscard]] StoreResult<> remove_category(std::string_view category, bool is_global,
                                              const std::optional<std::string>& working_dir) const;
  [[nodiscard]] StoreResult<> remove_all_categories(bool is_global,
                                                    const std::optional<std::string>& working_dir) const;

private:
  std::filesystem::path global_dir_;
};

// The entries of a category file's text, as `read_category` groups them.
[[nodiscard]] CategoryMemories parse_memories(std::string_view text);

}  // namespace tovan::mcp_memory
