#pragma once
// The bodies of the store's writing operations on a connection inside a transaction the
// caller holds, so that several of them make one whole change.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/session/session_storage.hpp"

namespace tovan::session::detail {

Result<session_record::Session> create_session_in(const SessionStorage& store, sqlite::Connection& conn,
                                  const std::filesystem::path& working_dir, std::string name, session_record::SessionType type,
                                  provider::TovanMode mode);
Result<void> apply_update_in(sqlite::Connection& conn, const SessionUpdate& update);
Result<void> add_message_in(sqlite::Connection& conn, MessageTallies& tallies, std::string_view session_id,
                            const conversation::Message& message);
// `SessionStorage::add_message` for a message given up: it is gone before SQLite copies
// its row, so a long text is not held three times.
Result<void> add_given_message(SessionStorage& store, std::string_view session_id, conversation::Message&& message);
Result<void> add_usage_in(sqlite::Connection& conn, std::string_view session_id,
                          const std::optional<std::string>& schedule_id, const conversation::Usage& current,
                          const std::optional<std::string>& model, const UsageEntry& usage);
Result<void> replace_conversation_in(sqlite::Connection& conn, std::string_view session_id,
                                     const session_record::Conversation& conversation);
// One row of a conversation being written whole, at the message's own time.
Result<void> insert_message_in(sqlite::Connection& conn, std::string_view session_id,
                               const conversation::Message& message);

// What reading a session's messages found besides them: how many the user sees, and
// the time of the latest.
// With every row counted alike by the count query, the tally of them.
struct MessagesRead {
  std::int64_t visible = 0;
  std::optional<std::chrono::sys_seconds> latest;
  std::optional<MessageTally> tally;
};
// Hands the session's messages to `each` in stored order, one decoded at a time.
Result<MessagesRead> read_messages(sqlite::Connection& conn, std::string_view session_id,
                                   const std::function<Result<void>(conversation::Message)>& each);

}  // namespace tovan::session::detail
