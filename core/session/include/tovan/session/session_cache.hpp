#pragma once
// The sessions a store last read without their messages, kept as decoded together with
// the change stamp of the connection that read them. An entry stands only while that
// connection still shows the same stamp: any row this process changed through it, and
// any commit of another connection or process, makes the stamp differ.

#include <cstddef>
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
  std::optional<Session> find(std::string_view id, const sqlite::ChangeStamp& stamp);
  // Keeps the session read for `id` after `stamp` was taken; entries of another stamp go.
  void keep(const sqlite::ChangeStamp& stamp, std::string_view id, const Session& session);

private:
  // A process that reads many sessions between two writes keeps no more than this.
  static constexpr std::size_t capacity = 64;
  std::mutex mutex_;
  std::optional<sqlite::ChangeStamp> stamp_;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace tovan::session
