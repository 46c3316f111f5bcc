// Storing messages: appending one, replacing a whole conversation, and rewriting the
// metadata of one stored tool request.

#include <optional>

#include <fmt/format.h>

#include "message_codec.hpp"
#include "transaction_steps.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/os/random.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

constexpr const char* insert_sql =
    "\n        INSERT INTO messages (message_id, session_id, role, content_json, created_timestamp, metadata_json)\n"
    "        VALUES (?, ?, ?, ?, ?, ?)\n        ";

// A message without an id gets one from the session id and a fresh UUID, so encoding the same
// message twice gives two different ids.
std::string message_id_for(std::string_view session_id, const conversation::Message& message) {
  if (message.id) {
    return *message.id;
  }
  return fmt::format("msg_{}_{}", session_id, os::uuid_v4());
}

// A message as its row holds it, written out before the row is: a caller that gives the
// message up holds a long text once while SQLite stores it.
struct StoredRow {
  std::string id;
  conversation::Role role = conversation::Role::User;
  // The message's own time. An append may store a later one, which is why the insert functions
  // take the time as a separate argument.
  std::int64_t created = 0;
  std::string content;
  std::string metadata;
  // Not bound to any column of its own; it travels with the row so that the tally can be told
  // after the insert.
  bool user_visible = true;
};

StoredRow encode_row(std::string_view session_id, const conversation::Message& message) {
  return {message_id_for(session_id, message), message.role, message.created, stored_content_text(message.content),
          stored_metadata_text(message.metadata), message.metadata.user_visible};
}

// A row at least this long is written with the writer's page cache held small.
constexpr std::size_t kLongRow = 1 << 20;

// Pages a long row fills go through the connection's page cache, which grows to its full
// size (2 MB by default) beside SQLite's record of the row and the row's text; a few
// pages are enough for writing them. The size it had comes back after the row.
class SmallPageCache {
public:
  // Gives an empty optional below 1,048,576 bytes and leaves the cache alone. Otherwise the caller
  // has to call restore itself, on failure too, because the object has no destructor that would do
  // it.
  static Result<std::optional<SmallPageCache>> hold(sqlite::Connection& c, std::size_t row_bytes) {
    if (row_bytes < kLongRow) return std::optional<SmallPageCache>();
    TOVAN_TRY(auto stmt, c.prepare("PRAGMA cache_size"), detail::lift);
    TOVAN_TRY(auto size, stmt->scalar<std::int64_t>(), detail::lift);
    // The old size is read before this line changes it. A negative cache_size counts KiB and a
    // positive one counts pages, so this is about 64 KiB whatever the page size, and restore
    // writes the saved number back with its sign and therefore its unit.
    TOVAN_TRY_VOID(c.execute_batch("PRAGMA cache_size = -64"), detail::lift);
    return std::optional<SmallPageCache>(SmallPageCache(c, size));
  }
  Result<void> restore() {
    TOVAN_TRY_VOID(c_->execute_batch(fmt::format("PRAGMA cache_size = {}", size_)), detail::lift);
    return {};
  }

private:
  SmallPageCache(sqlite::Connection& c, std::int64_t size) : c_(&c), size_(size) {}
  sqlite::Connection* c_;
  std::int64_t size_;
};

Result<void> insert_row(sqlite::Connection& c, std::string_view session_id, const StoredRow& message,
                        std::int64_t created) {
  TOVAN_TRY(auto stmt, c.prepare(insert_sql), detail::lift);
  // Fills parameters 1 to 3; the rest are bound by number because the fourth needs a different
  // call.
  TOVAN_TRY_VOID(stmt->bind_all(message.id, session_id, conversation::role_text(message.role)), detail::lift);
  // The content is read where the row lies (the cached statement is reset when given
  // back, before the row goes): SQLite then holds one copy of a long text, in the record.
  TOVAN_TRY_VOID(stmt->bind_in_place(4, message.content), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(5, created), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(6, message.metadata), detail::lift);
  TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  return {};
}

Result<void> insert_message(sqlite::Connection& c, std::string_view session_id, const StoredRow& message,
                            std::int64_t created) {
  TOVAN_TRY(auto cache, SmallPageCache::hold(c, message.content.size()));
  auto inserted = insert_row(c, session_id, message, created);
  // The insert's outcome is held back until here so that the cache size is restored after a failed
  // insert as well. If both fail, the insert's error is the one returned.
  if (cache) {
    auto restored = cache->restore();
    if (inserted && !restored) return restored;
  }
  return inserted;
}

// Appends the row, never below the latest stored time, so the stored order is the order
// of appends, and counts it in the session's tally.
Result<void> append_message(sqlite::Connection& conn, MessageTallies& tallies, std::string_view session_id,
                            const StoredRow& message) {
  std::optional<std::int64_t> latest;
  {
    TOVAN_TRY(auto stmt, conn.prepare("SELECT MAX(created_timestamp) FROM messages WHERE session_id = ?"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
    // MAX over no rows is NULL, so the first message of a session leaves this empty and keeps its
    // own time.
    TOVAN_TRY(latest, stmt->scalar<std::optional<std::int64_t>>(), detail::lift);
  }
  // With a latest time of 1700000005, a message stamped 1700000000 is stored as 1700000005, and
  // one stamped 1700000009 keeps its time.
  const std::int64_t created = latest ? std::max(message.created, *latest) : message.created;
  TOVAN_TRY_VOID(insert_message(conn, session_id, message, created), detail::lift);
  // Has to follow the insert directly and on the same connection, since last_insert_rowid reports
  // that connection's latest insert. The tally gets the time as stored, not the message's own.
  tallies.appended(session_id, conn.last_insert_rowid(), created, message.user_visible);
  {
    TOVAN_TRY(auto stmt, conn.prepare("UPDATE sessions SET updated_at = datetime('now') WHERE id = ?"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  return {};
}

Result<void> append_in_transaction(SessionStorage& store, std::string_view session_id, const StoredRow& message) {
  TOVAN_TRY(auto* pool, store.pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  // BEGIN IMMEDIATE takes the write lock before append_message reads the latest time, so no other
  // writer can store a later one between that read and the insert.
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  TOVAN_TRY_VOID(append_message(*conn, store.message_tallies(), session_id, message), detail::lift);
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

// The tool request with this id in a content list, if any.
conversation::ToolRequest* find_tool_request(std::vector<conversation::MessageContent>& content,
                                             std::string_view id) {
  // The pointer leads into the caller's vector, so an edit through it changes the list itself, and
  // it holds only while the vector is not resized. The first match wins.
  for (auto& item : content) {
    if (auto* request = std::get_if<conversation::ToolRequest>(&item); request != nullptr && request->id == id) {
      return request;
    }
  }
  return nullptr;
}

}  // namespace

// A shallow merge: a=1, b=2 with the fields b=3, c=4 gives a=1, b=3, c=4, and a nested object is
// replaced whole. A current value that is absent or not an object counts as empty, and fields that
// are not an object add nothing.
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
  // The caller's message lives on beside its encoded row during the write;
  // detail::add_given_message avoids that second copy of a long text.
  return append_in_transaction(*this, session_id, encode_row(session_id, message));
}

Result<void> detail::add_given_message(SessionStorage& store, std::string_view session_id,
                                       conversation::Message&& message) {
  const StoredRow encoded = encode_row(session_id, message);
  // Lets go of the message's text before the write begins, which is why the row is encoded first.
  // The caller's message is emptied even when the write then fails.
  message = conversation::Message();
  return append_in_transaction(store, session_id, encoded);
}

// Neither begins nor commits a transaction: the caller's own has to cover both the read of the
// latest time and the insert that depends on it.
Result<void> detail::add_message_in(sqlite::Connection& conn, MessageTallies& tallies, std::string_view session_id,
                                    const conversation::Message& message) {
  return append_message(conn, tallies, session_id, encode_row(session_id, message));
}

Result<void> SessionStorage::replace_conversation(std::string_view session_id, const session_record::Conversation& conversation) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  return replace_conversation_with_pool(*pool, session_id, conversation);
}

Result<void> SessionStorage::replace_conversation_with_pool(sqlite::ConnectionPool& pool, std::string_view session_id,
                                                            const session_record::Conversation& conversation) {
  // A tally can only be advanced by appends and cannot follow deleted rows, so it goes before the
  // rewrite starts. It stays dropped if a later step fails.
  message_tallies_.forget(session_id);
  TOVAN_TRY(auto conn, pool.acquire_writer(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  TOVAN_TRY_VOID(detail::replace_conversation_in(*conn, session_id, conversation), detail::lift);
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

// Needs the caller's transaction around it, since a failure midway would otherwise leave the
// session with its old rows gone and only some of the new ones stored. An empty conversation
// leaves the session without messages.
Result<void> detail::replace_conversation_in(sqlite::Connection& conn, std::string_view session_id,
                                             const session_record::Conversation& conversation) {
  {
    TOVAN_TRY(auto stmt, conn.prepare("DELETE FROM messages WHERE session_id = ?"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  for (const auto& message : conversation) {
    TOVAN_TRY_VOID(detail::insert_message_in(conn, session_id, message));
  }
  return {};
}

// Stores the message under its own time, neither raised to the latest stored one nor counted in a
// tally, unlike append_message.
Result<void> detail::insert_message_in(sqlite::Connection& conn, std::string_view session_id,
                                       const conversation::Message& message) {
  return insert_message(conn, session_id, encode_row(session_id, message), message.created);
}

// Works in two passes, so that the search does not hold the write lock: a pooled connection finds
// the message among the session's latest 100 rows, then the writer reads it again and merges the
// fields. False means that no row was changed.
Result<bool> SessionStorage::update_message_content(std::string_view session_id, std::string_view tool_request_id,
                                                    const Json& fields) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  std::optional<std::string> message_id;
  {
    TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
    // Newest first, so if several messages hold a request with this id, the latest one is taken.
    TOVAN_TRY(auto stmt, conn->prepare("SELECT message_id, content_json FROM messages WHERE session_id = ? ORDER BY id DESC LIMIT 100"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
    for (;;) {
      TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
      if (!has_row) {
        return false;  // not among the latest rows: nothing to change
      }
      const auto row = stmt->row();
      TOVAN_TRY(auto id, row.get<std::optional<std::string>>(0), detail::lift);
      TOVAN_TRY(auto text, row.get<std::string>(1), detail::lift);
      // Content that does not decode ends the search with an error, even if an older row would
      // have matched.
      TOVAN_TRY(auto content, read_stored_content(text), detail::lift);
      if (find_tool_request(content, tool_request_id) != nullptr) {
        // The second pass looks the message up by its message_id, so a row where that column is
        // NULL cannot be rewritten.
        if (!id) {
          return false;
        }
        message_id = std::move(id);
        break;
      }
    }
  }
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  std::optional<std::pair<std::int64_t, std::string>> rewrite;
  {
    // Read again under the write lock: the row may have changed since the first pass, and writing
    // back the content seen there would undo that change.
    TOVAN_TRY(auto stmt, conn->prepare("SELECT id, content_json FROM messages WHERE session_id = ? AND message_id = ? ORDER BY id ASC"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind_all(session_id, *message_id), detail::lift);
    for (;;) {
      TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
      if (!has_row) {
        break;
      }
      const auto row = stmt->row();
      TOVAN_TRY(auto row_id, row.get<std::int64_t>(0), detail::lift);
      TOVAN_TRY(auto text, row.get<std::string>(1), detail::lift);
      TOVAN_TRY(auto content, read_stored_content(text), detail::lift);
      // Rows may share a message_id, so those without the request are passed over and the row id
      // is kept to name the one to update.
      if (auto* request = find_tool_request(content, tool_request_id)) {
        request->tool_meta = merge_tool_meta(std::move(request->tool_meta), fields);
        rewrite.emplace(row_id, stored_content_text(content));
        break;
      }
    }
  }
  // Runs once the select above has gone out of scope. If the request vanished between the passes,
  // the transaction commits without a change and the result is false.
  if (rewrite) {
    TOVAN_TRY(auto stmt, conn->prepare("UPDATE messages SET content_json = ? WHERE id = ?"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind_all(rewrite->second, rewrite->first), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return rewrite.has_value();
}

}  // namespace tovan::session
