#pragma once
// What this process knows of the count of a session's stored messages without reading
// them again: what its last read of all of them found, and the rows it appended since.
// It stands only while the stored rows are still those it accounts for. Their number and
// largest row id (which the session's index gives without reading a row) show another
// process's appends and removals; a change of this process to a session's rows other than
// an append forgets that session for good, so that no read begun before the change can
// keep its count after it. Another process changing a stored row in place is not seen.
// Every call may come from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tovan::session {

struct MessageTally {
  // Every stored row of the session, of any role, and the largest row id (0 with none).
  std::int64_t rows = 0;
  std::int64_t last_row = 0;
  // The rows the user sees, as the store's count query counts them.
  std::int64_t visible = 0;
  // The largest stored time, in the seconds the count query turns it into.
  std::optional<std::int64_t> latest;

  // Takes in one row written with that row id, stored time and visibility.
  void add(std::int64_t row, std::int64_t created, bool user_visible);
  friend bool operator==(const MessageTally&, const MessageTally&) = default;
};

// A stored time as the count query reads it: milliseconds turned into seconds.
[[nodiscard]] std::int64_t tally_seconds(std::int64_t created);

class MessageTallies {
public:
  // Keeps what a read of all of the session's messages found, unless it was forgotten.
  void keep(std::string_view id, const MessageTally& tally);
  // One row this process appended; a session without a tally stays without one.
  void appended(std::string_view id, std::int64_t row, std::int64_t created, bool user_visible);
  // Called before this process changes or removes the session's stored rows.
  void forget(std::string_view id);
  [[nodiscard]] std::optional<MessageTally> find(std::string_view id) const;
  // Drops every tally (what is forgotten stays forgotten).
  void clear();

private:
  // Past these, new tallies replace the kept ones, and past many forgotten sessions
  // nothing is kept any more: a count is only read again then.
  static constexpr std::size_t capacity = 64;
  static constexpr std::size_t forgotten_capacity = 4096;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, MessageTally> tallies_;
  std::unordered_set<std::string> forgotten_;
  bool stopped_ = false;
};

}  // namespace tovan::session
