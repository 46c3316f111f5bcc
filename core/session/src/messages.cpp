// Storing messages: appending one, replacing a whole conversation, and rewriting the
// metadata of one stored tool request.

#include <fmt/format.h>

#include "message_codec.hpp"
#include "transaction_steps.hpp"
#include "try.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/os/random.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

constexpr const char* insert_sql =
    "\n        INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp, metadata_json)\n"
    "        VALUES (?, ?, ?, ?, ?, ?)\n        ";

// A message that brings its own id keeps it; otherwise a random UUID after the session id makes a
// new one on each call.
std::string message_id_for(std::string_view session_id, const conversation::Message& message) {
  if (message.id) {
    return *message.id;
  }
  return fmt::format("msg_{}_{}", session_id, os::uuid_v4());
}

// Runs on the caller's connection and so inside the caller's transaction. The time is a parameter
// because appending may raise it while replacing keeps the message's own.
Result<void> insert_message(sqlite::Connection& c, std::string_view session_id, const conversation::Message& message,
                            std::int64_t created) {
  const auto metadata = stored_metadata_text(message.metadata);
  const auto id = message_id_for(session_id, message);
  const auto content = stored_content_text(message.content);
  TRY(auto stmt, c.prepare(insert_sql));
  TRY_VOID(stmt->bind_all(id, session_id, conversation::role_text(message.role), content, created, metadata));
  TRY_VOID(stmt->execute());
  return {};
}

// The tool request with this id in a content list, if any.
conversation::ToolRequest* find_tool_request(std::vector<conversation::MessageContent>& content,
                                             std::string_view id) {
  // The result points into `content`, so a caller can change the request in place and then store
  // the whole list. It holds only while the vector is neither resized nor destroyed.
  for (auto& item : content) {
    if (auto* request = std::get_if<conversation::ToolRequest>(&item); request != nullptr && request->id == id) {
      return request;
    }
  }
  return nullptr;
}

}  // namespace

// Merges one level deep, with `fields` winning: {"a":1,"b":{"x":1}} and {"b":{"y":2}} give
// {"a":1,"b":{"y":2}}. A current value that is absent or not an object counts as empty, and
// `fields` that are not an object change nothing.
Json merge_tool_meta(std::optional<Json> current, const Json& fields) {
  Json base = current && current->is_object() ? std::move(*current) : Json::object();
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) {
      base[key] = value;
    }
  }
  return base;
}

Result<void> SessionStorage::add_message(std::string_view session_id, const conversation::Message& message) {
  TRY(auto* pool, this->pool());
  TRY(auto conn, pool->acquire());
  // IMMEDIATE takes the write lock before the latest time is read, so no other writer can append
  // between that read and the insert.
  TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"));
  TRY_VOID(detail::add_message_in(*conn, session_id, message));
  TRY_VOID(tx.commit());
  return {};
}

// Expects the caller to hold a write transaction, since it reads the latest time, inserts a row
// and touches the session as one unit.
Result<void> detail::add_message_in(sqlite::Connection& conn, std::string_view session_id,
                                    const conversation::Message& message) {
  std::optional<std::int64_t> latest;
  {
    TRY(auto stmt, conn.prepare("SELECT MAX(created_timestamp) FROM messages WHERE session_id = ?"));
    TRY_VOID(stmt->bind(1, session_id));
    // MAX over no rows still yields one row, holding NULL, so the first message of a session
    // leaves `latest` empty.
    TRY(latest, stmt->scalar<std::optional<std::int64_t>>());
  }
  // Never below the latest stored time, so the stored order is the order of appends.
  const std::int64_t created = latest ? std::max(message.created, *latest) : message.created;
  // With a latest stored time of 20, a message created at 15 is stored with 20, and one created at
  // 25 keeps 25.
  TRY_VOID(insert_message(conn, session_id, message, created));
  {
    TRY(auto stmt, conn.prepare("UPDATE sessions SET updated_at = datetime('now') WHERE id = ?"));
    TRY_VOID(stmt->bind(1, session_id));
    TRY_VOID(stmt->execute());
  }
  return {};
}

Result<void> SessionStorage::replace_conversation(std::string_view session_id, const Conversation& conversation) {
  TRY(auto* pool, this->pool());
  return replace_conversation_with_pool(*pool, session_id, conversation);
}

Result<void> SessionStorage::replace_conversation_with_pool(sqlite::ConnectionPool& pool, std::string_view session_id,
                                                            const Conversation& conversation) {
  TRY(auto conn, pool.acquire());
  // The delete and all inserts share this transaction, so other connections see either the old
  // conversation or the complete new one.
  TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"));
  TRY_VOID(detail::replace_conversation_in(*conn, session_id, conversation));
  TRY_VOID(tx.commit());
  return {};
}

Result<void> detail::replace_conversation_in(sqlite::Connection& conn, std::string_view session_id,
                                             const Conversation& conversation) {
  {
    TRY(auto stmt, conn.prepare("DELETE FROM messages WHERE session_id = ?"));
    TRY_VOID(stmt->bind(1, session_id));
    TRY_VOID(stmt->execute());
  }
  for (const auto& message : conversation) {
    // Times are stored as given, without the raising that add_message_in does, and the session's
    // updated_at is not touched here.
    TRY_VOID(insert_message(conn, session_id, message, message.created));
  }
  return {};
}

// Works in two passes. The first looks through the newest 100 rows without a write transaction and
// only learns the message id; the second takes the write lock, reads the content again and changes
// that. True means a row was rewritten, false that no matching request was found to change.
Result<bool> SessionStorage::update_message_content(std::string_view session_id, std::string_view tool_request_id,
                                                    const Json& fields) {
  TRY(auto* pool, this->pool());
  std::optional<std::string> message_id;
  {
    TRY(auto conn, pool->acquire());
    TRY(auto stmt,
        conn->prepare("SELECT message_id, content_json FROM messages WHERE session_id = ? ORDER BY id DESC LIMIT 100"));
    TRY_VOID(stmt->bind(1, session_id));
    for (;;) {
      TRY(bool has_row, stmt->step());
      if (!has_row) {
        return false;  // not among the latest rows: nothing to change
      }
      const auto row = stmt->row();
      TRY(auto id, row.get<std::optional<std::string>>(0));
      TRY(auto text, row.get<std::string>(1));
      TRY(auto content, read_stored_content(text));
      if (find_tool_request(content, tool_request_id) != nullptr) {
        // The second pass finds its rows by message id, so a row stored without one cannot be
        // rewritten.
        if (!id) {
          return false;
        }
        message_id = std::move(id);
        break;
      }
    }
  }
  // The first pass's connection went out of scope with its block, so this method does not hold two
  // connections at once.
  TRY(auto conn, pool->acquire());
  TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"));
  std::optional<std::pair<std::int64_t, std::string>> rewrite;
  {
    // Content is read afresh because another writer may have changed it since the first pass. Rows
    // may share a message id, so they are tried in row order until one holds the request.
    TRY(auto stmt,
        conn->prepare("SELECT id, content_json FROM messages WHERE session_id = ? AND message_id = ? ORDER BY id ASC"));
    TRY_VOID(stmt->bind_all(session_id, *message_id));
    for (;;) {
      TRY(bool has_row, stmt->step());
      if (!has_row) {
        break;
      }
      const auto row = stmt->row();
      TRY(auto row_id, row.get<std::int64_t>(0));
      TRY(auto text, row.get<std::string>(1));
      TRY(auto content, read_stored_content(text));
      if (auto* request = find_tool_request(content, tool_request_id)) {
        request->tool_meta = merge_tool_meta(std::move(request->tool_meta), fields);
        // `request` points into `content`, so the text written here includes the merged metadata.
        // The row id is kept so that the update reaches this row alone, not others with the same
        // message id.
        rewrite.emplace(row_id, stored_content_text(content));
        break;
      }
    }
  }
  if (rewrite) {
    TRY(auto stmt, conn->prepare("UPDATE messages SET content_json = ? WHERE id = ?"));
    TRY_VOID(stmt->bind_all(rewrite->second, rewrite->first));
    TRY_VOID(stmt->execute());
  }
  // Also reached when nothing matched: the transaction then ends without a change and the result
  // is false.
  TRY_VOID(tx.commit());
  return rewrite.has_value();
}

}  // namespace tovan::session
