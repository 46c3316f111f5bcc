#pragma once
// Writes of the store that go to disk in one commit: each keeps the statements, checks
// and order of its own operation, and all of them share one "BEGIN IMMEDIATE"
// transaction, so a run of writes costs one disk sync instead of one each.

#include <optional>
#include <string>
#include <variant>

#include "tovan/conversation/message.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/session/session_update.hpp"

namespace tovan::session {

// What `add_message` stores.
struct MessageAppend {
  std::string session_id;
  conversation::Message message;
};

// What `add_usage` stores.
struct UsageRecord {
  std::string session_id;
  std::optional<std::string> schedule_id;
  conversation::Usage current;
  std::optional<std::string> model;
  UsageEntry entry;
};

struct SessionWrite {
  std::variant<MessageAppend, UsageRecord, SessionUpdate> change;
};

}  // namespace tovan::session
