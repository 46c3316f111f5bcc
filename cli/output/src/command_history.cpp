/*
 * Keeps the entered commands in memory and moves them to and from a file with one entry per line.
 * Adding an entry raises the count of unsaved ones, and a save rewrites the whole list only when
 * that count is above zero. Loading replaces the list and does not merge, so entries added before
 * it are lost.
 */
#include "tovan/output/command_history.hpp"

#include <fstream>
#include <ostream>
#include <sstream>

#include "tovan/os/atomic_file.hpp"
#include "tovan/output/console.hpp"

namespace tovan::output {

void CommandHistory::add(std::string entry) {
  entries_.push_back(std::move(entry));
  ++unsaved_;
  trim();
}

void CommandHistory::set_max_entries(std::size_t count) {
  max_entries_ = count;
  trim();
}

// The oldest entries are at the front and go first; a maximum of 0 means no limit. With a maximum
// of 3 and 5 entries, the first 2 are dropped.
void CommandHistory::trim() {
  if (max_entries_ == 0 || entries_.size() <= max_entries_) return;
  entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(max_entries_));
}

// Backslashes are doubled because a line feed is written as a backslash and n; an entry that holds
// those two characters thus comes back as it was and not as a line break.
std::string CommandHistory::encode(const std::vector<std::string>& entries) {
  std::string out = "#V2\n";
  for (const auto& entry : entries) {
    for (char c : entry) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else {
        out += c;
      }
    }
    out += '\n';
  }
  return out;
}

std::vector<std::string> CommandHistory::decode(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      // The header counts on the first line alone; without it the text is decoded the same way and
      // its first line becomes an entry.
      if (line == "#V2") continue;
    }
    std::string entry;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        entry += next == 'n' ? '\n' : next;
      } else {
        entry += line[i];
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

os::Result<> CommandHistory::save_history(const std::filesystem::path& path) {
  if (unsaved_ == 0) return {};
  auto written = os::write_file_atomic(path, encode(entries_),
                                       std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The unsaved count stays on failure, so a later save tries again.
  if (!written) return written;
  unsaved_ = 0;
  return {};
}

os::Result<> CommandHistory::load_history(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return os::fail_errno("Failed to open " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return os::fail_errno("Failed to read " + path.string());
  entries_ = decode(text.str());
  unsaved_ = 0;
  trim();
  return {};
}

void persist_command_history(const CommandHistoryPaths& paths, HistoryStore& history) {
  auto saved = history.save_history(paths.current);
  if (!saved) {
    *console().err << "Warning: Failed to save command history: " << saved.error().display() << '\n';
    return;
  }
  std::error_code ec;
  // With nothing unsaved the save succeeds without writing, so the old file may go only once the
  // current one is there.
  if (!std::filesystem::exists(paths.current, ec)) return;
  if (!std::filesystem::exists(paths.old, ec) || ec) return;
  if (!std::filesystem::remove(paths.old, ec) && ec) {
    *console().err << "Warning: Failed to remove old history file: " << ec.message() << '\n';
  }
}

}  // namespace tovan::output
