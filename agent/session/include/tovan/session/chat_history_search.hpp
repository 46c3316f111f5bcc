#pragma once
// Keyword search over the messages of stored sessions, for recalling earlier chats: the
// newest matching agent-visible text messages, grouped by session, sessions ordered by
// their newest match. Keywords are bound as LIKE patterns, never written into the SQL.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/base/time.hpp"
#include "tovan/session/error.hpp"
#include "tovan/session_record/session.hpp"

namespace tovan::session {

class SessionManager;
class SessionStorage;

struct ChatHistoryQuery {
  std::string query;
  std::optional<std::uint64_t> limit;  // 10 when absent
  std::optional<SystemTime> after_date;
  std::optional<SystemTime> before_date;
  std::optional<std::string> exclude_session_id;
  std::vector<session_record::SessionType> session_types;  // empty: every type
};

struct ChatRecallMessage {
  std::string role;
  std::string content;
  SystemTime timestamp{};
};

struct ChatRecallSession {
  std::string session_id;
  std::string session_description;
  std::string session_working_dir;
  std::vector<ChatRecallMessage> messages;  // newest first
  std::int64_t total_messages_in_session = 0;
  SystemTime last_activity{};
};

struct ChatRecallResults {
  std::vector<ChatRecallSession> sessions;
  std::uint64_t total_matches = 0;
};

// Blocking; runs on the store's pool.
[[nodiscard]] Result<ChatRecallResults> search_chat_history(SessionStorage& storage, const ChatHistoryQuery& query);
[[nodiscard]] async::Task<Result<ChatRecallResults>> search_chat_history(const SessionManager& manager,
                                                                                   ChatHistoryQuery query);

}  // namespace tovan::session
