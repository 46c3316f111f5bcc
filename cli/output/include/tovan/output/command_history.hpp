#pragma once
// The command history of the line editor and its file: "#V2", then one entry per line,
// oldest first, a backslash written "\\" and a line break "\n". The history file lives
// in the state folder; an old one in the configuration folder is read until the first
// save leaves the current file behind, and is then deleted.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/os/error.hpp"

namespace tovan::output {

// What the save step needs of the line editor's history.
class HistoryStore {
public:
  virtual ~HistoryStore() = default;
  // Writes the whole history; writes nothing (and succeeds) when no entry was added since
  // the last load or save.
  [[nodiscard]] virtual os::Result<> save_history(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual os::Result<> load_history(const std::filesystem::path& path) = 0;
};

class CommandHistory final : public HistoryStore {
public:
  void add(std::string entry);
  [[nodiscard]] const std::vector<std::string>& entries() const { return entries_; }
  // Keeps only the newest `count` entries from now on (0: all); older ones are dropped.
  void set_max_entries(std::size_t count);

  os::Result<> save_history(const std::filesystem::path& path) override;
  os::Result<> load_history(const std::filesystem::path& path) override;

  [[nodiscard]] static std::string encode(const std::vector<std::string>& entries);
  [[nodiscard]] static std::vector<std::string> decode(std::string_view file_text);

private:
  void trim();

  std::vector<std::string> entries_;
  std::size_t unsaved_ = 0;
  std::size_t max_entries_ = 0;
};

struct CommandHistoryPaths {
  std::filesystem::path current;  // history.txt in the state folder
  std::filesystem::path old;      // history.txt in the configuration folder
};

// Saves the history to the current file and, once that file exists, deletes the old
// one. Failures are warnings on standard error.
void persist_command_history(const CommandHistoryPaths& paths, HistoryStore& history);

}  // namespace tovan::output
