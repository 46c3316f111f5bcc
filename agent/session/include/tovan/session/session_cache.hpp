#pragma once
// The sessions a store last read without their messages, kept as decoded together with
// the change stamp of the connection that read them. An entry stands only while that
// connection still shows the same stamp: any row this process changed through it, and
// any commit of another connection or process, makes the stamp differ. Each connection
// keeps its own entries, so operations running side by side on several connections do
// not drop each other's; every call may come from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tovan/session_record/session.hpp"
#include "tovan/sqlite/connection.hpp"

namespace tovan::session {

class SessionCache {
public:
  // The session as read under `stamp`, when one was.
  std::optional<session_record::Session> find(std::string_view id, const sqlite::ChangeStamp& stamp);
  // Keeps the session read for `id` after `stamp` was taken; the entries the same
  // connection kept under another stamp go.
  void keep(const sqlite::ChangeStamp& stamp, std::string_view id, const session_record::Session& session);
  // Drops every entry; the sessions are read from the store again.
  void clear();

private:
  // A connection that reads many sessions between two writes keeps no more than this.
  static constexpr std::size_t capacity = 64;
  // More connections than the pool keeps open at once: those of closed ones go first.
  static constexpr std::size_t connection_capacity = 16;
  // Shared, so that a session is copied and destroyed outside the lock every thread of
  // the store takes.
  using Kept = std::unordered_map<std::string, std::shared_ptr<const session_record::Session>>;
  struct Entries {
    sqlite::ChangeStamp stamp;
    std::uint64_t last_use = 0;
    Kept sessions;
  };
  // The connection's entries, made (in place of the one used longest ago) when it has
  // none; what it replaces goes to `dropped`. Called under the lock.
  Entries& entries_of(const sqlite::ChangeStamp& stamp, Kept& dropped);
  std::mutex mutex_;
  std::uint64_t uses_ = 0;
  std::unordered_map<std::uint64_t, Entries> by_connection_;
};

}  // namespace tovan::session
