// Creating, loading, updating and deleting session rows.

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "message_codec.hpp"
#include "transaction_steps.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/agent_visible_content.hpp"
#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/conversation/plain_reading.hpp"
#include "tovan/recipe/recipe_encode.hpp"
#include "tovan/session/agent_visible_history.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/session/trailing_messages.hpp"
#include "tovan/session/text_utils.hpp"
#include "tovan/session/timestamps.hpp"
#include "tovan/sqlite/text_column_reader.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

// The id is the bound day, an underscore and a number. SUBSTR from position 10 skips the eight
// digits and the underscore, so a highest number of 7 gives 8, and a day without sessions starts
// at 1 through COALESCE.
constexpr const char* create_sql =
    "INSERT INTO sessions (id, name, user_set_name, session_type, working_dir, extension_data, tovan_mode)\n"
    "VALUES (\n"
    "    ? || '_' || CAST(COALESCE((\n"
    "        SELECT MAX(CAST(SUBSTR(id, 10) AS INTEGER))\n"
    "        FROM sessions\n"
    "        WHERE id LIKE ? || '_%'\n"
    "    ), 0) + 1 AS TEXT),\n"
    "    ?,\n"
    "    FALSE,\n"
    "    ?,\n"
    "    ?,\n"
    "    '{}',\n"
    "    ?\n"
    ")\n"
    "RETURNING *";

// Reads the session's own columns only. The message count and the latest message time come from
// aggregate_sql, from a stored tally or from reading the messages.
constexpr const char* load_sql =
    "SELECT id, working_dir, name, description, user_set_name, session_type, created_at, updated_at, "
    "extension_data, total_tokens, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, "
    "accumulated_total_tokens, accumulated_input_tokens, accumulated_output_tokens, "
    "accumulated_cache_read_tokens, accumulated_cache_write_tokens, accumulated_cost, schedule_id, recipe_json, "
    "user_recipe_values_json, provider_name, model_config_json, tovan_mode, archived_at, project_id, "
    "parent_session_id FROM sessions WHERE id = ?";

// Missing visibility counts as visible. Creation times above the threshold are divided by 1000
// before MAX, so that large and small scales compare: 12000000000000 counts as 12000000000, while
// 5000000000 stays as it is.
constexpr const char* aggregate_sql =
    "SELECT COUNT(*) FILTER (WHERE COALESCE(json_extract(metadata_json, '$.userVisible'), 1) != 0), "
    "MAX(CASE WHEN created_timestamp > 10000000000 THEN created_timestamp / 1000 ELSE created_timestamp END) "
    "FROM messages WHERE session_id = ?";

// The content is named by its type only (which SQLite tells without reading the value);
// its text is read apart from the row, by `ContentReader`.
constexpr const char* messages_sql =
    "SELECT role, typeof(content_json) AS content_json, created_timestamp, metadata_json, message_id, id "
    "FROM messages WHERE session_id = ? ORDER BY created_timestamp, id";

// How many rows the session has and its last row: the session's index alone answers it.
constexpr const char* extent_sql = "SELECT COUNT(*), COALESCE(MAX(id), 0) FROM messages WHERE session_id = ?";

// The stored rows' content texts, read by row id straight into the buffer that the
// message's long text then keeps: read in the row, SQLite's copy of it and the decoded
// text would be held at once (a stored prompt may be tens of megabytes).
class ContentReader {
public:
  explicit ContentReader(sqlite::Connection& conn) : column_(conn, "messages", "content_json") {}

  // The row's content, whose type `typeof` gave in the statement.
  Result<std::vector<conversation::MessageContent>> read(std::string_view type, std::int64_t row_id) {
    // typeof gives lower case, so a blob is reported as "found BLOB". The check comes first, so
    // the value of such a row is not read.
    if (type != "text") {
      std::string found(type);
      std::ranges::transform(found, found.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      return fail(ErrorKind::database,
                  fmt::format("error decoding column \"content_json\": expected TEXT, found {}", found));
    }
    std::string text;
    TOVAN_TRY_VOID(column_.read(row_id, text), detail::lift);
    // The in-place reading works inside `text` and may leave it altered, so a refusal means the
    // column has to be read again before the strict decoder sees it.
    if (auto plain = conversation::read_plain_content_list_in_place(text)) return std::move(*plain);
    // Not one of the program's plain lists: the strict reading needs the text as stored.
    TOVAN_TRY_VOID(column_.read(row_id, text), detail::lift);
    return read_stored_content(text);
  }

private:
  sqlite::TextColumnReader column_;
};

// Where a row's content is read: in the row (column `first` + 1), or, with a reader, by
// the row's id, the column giving its type.
struct RowContent {
  // Null selects reading in the row, and row_id is then unused. The choice must match the
  // statement: typeof(content_json) needs a reader, content_json itself needs none.
  ContentReader* reader = nullptr;
  std::int64_t row_id = 0;
};

Result<std::vector<conversation::MessageContent>> content_of_row(const sqlite::Row& row, int index,
                                                                 RowContent from) {
  if (from.reader != nullptr) {
    // Here the column holds the name of the type, not the content.
    TOVAN_TRY(auto type, row.get<std::string_view>(index), detail::lift);
    return from.reader->read(type, from.row_id);
  }
  // The text is read in SQLite's buffer: a stored prompt may be tens of megabytes.
  TOVAN_TRY(auto content_text, row.get<std::string_view>(index), detail::lift);
  return read_stored_content(content_text);
}

// One stored message row (role, content, created, metadata, message id from column
// `first` on); nothing for a role the conversation has no place for. `counted_alike`, when
// given, is cleared for a row the count query counts otherwise than the message's metadata
// says (an unknown role, metadata that does not decode).
Result<std::optional<conversation::Message>> message_from_row(const sqlite::Row& row, int first, RowContent from,
                                                               bool* counted_alike = nullptr) {
  TOVAN_TRY(auto role_text, row.get<std::string>(first), detail::lift);
  std::optional<conversation::Role> role;
  if (role_text == "user") {
    role = conversation::Role::User;
  } else if (role_text == "assistant") {
    role = conversation::Role::Assistant;
  } else {
    // Returning before the content is decoded means that a row with an unknown role is skipped
    // even when its content could not be read.
    if (counted_alike != nullptr) *counted_alike = false;
    return std::optional<conversation::Message>();
  }
  TOVAN_TRY(auto content, content_of_row(row, first + 1, from));
  TOVAN_TRY(auto created, row.get<std::int64_t>(first + 2), detail::lift);
  // The metadata is a view into the row's own buffer, so it has to be decoded before the statement
  // steps on.
  TOVAN_TRY(auto metadata_text, row.get<std::optional<std::string_view>>(first + 3), detail::lift);
  TOVAN_TRY(auto message_id, row.get<std::optional<std::string>>(first + 4), detail::lift);
  conversation::Message message;
  message.id = std::move(message_id);
  message.role = *role;
  message.created = created;
  message.content = std::move(content);
  if (metadata_text) {
    // Metadata that does not decode is replaced by the defaults and the message is kept, whereas
    // bad content fails the whole row.
    auto metadata = conversation::metadata_from_json_text(*metadata_text);
    if (!metadata && counted_alike != nullptr) *counted_alike = false;
    message.metadata = metadata ? std::move(*metadata) : conversation::MessageMetadata{};
  }
  return std::optional<conversation::Message>(std::move(message));
}

// The session's number of stored rows and its largest row id.
Result<std::pair<std::int64_t, std::int64_t>> stored_extent(sqlite::Connection& conn, std::string_view id) {
  TOVAN_TRY(auto stmt, conn.prepare(extent_sql), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, id), detail::lift);
  TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
  // An aggregate without GROUP BY yields a row even for a session without messages, with 0 and 0;
  // this branch only covers a statement that returns none.
  if (!has_row) return std::pair<std::int64_t, std::int64_t>{0, 0};
  const auto row = stmt->row();
  TOVAN_TRY(auto rows, row.get<std::int64_t>(0), detail::lift);
  TOVAN_TRY(auto last_row, row.get<std::int64_t>(1), detail::lift);
  return std::pair{rows, last_row};
}

}  // namespace

// Decodes the session's messages oldest first and hands them to `each` one at a time, so the
// caller decides what to keep. An error from a row or from `each` ends the reading, and the
// messages already handed over are not taken back.
Result<detail::MessagesRead> detail::read_messages(sqlite::Connection& conn, std::string_view session_id,
                                                   const std::function<Result<void>(conversation::Message)>& each) {
  TOVAN_TRY(auto stmt, conn.prepare(messages_sql), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
  ContentReader contents(conn);
  MessagesRead read;
  MessageTally tally;
  bool counted_alike = true;
  for (;;) {
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    if (!has_row) {
      // The tally is given out only if each row was counted as the SQL count would count it.
      // Otherwise get_session_counted could answer differently from get_session for the same rows.
      if (counted_alike) read.tally = tally;
      return read;
    }
    TOVAN_TRY(auto row_id, stmt->row().get<std::int64_t>(5), detail::lift);
    TOVAN_TRY(auto decoded, message_from_row(stmt->row(), 0, {&contents, row_id}, &counted_alike), detail::lift);
    if (!decoded) {
      // A row with an unknown role is neither tallied nor passed on, though stored_extent still
      // counts it.
      continue;
    }
    // Everything needed from the message is taken before `each` receives it, because the call
    // below moves it away.
    tally.add(row_id, decoded->created, decoded->metadata.user_visible);
    if (decoded->metadata.user_visible) {
      ++read.visible;
    }
    // Hidden messages move the latest time as well; only the count is limited to visible ones, as
    // in aggregate_sql.
    if (auto t = last_message_time(decoded->created); t && (!read.latest || *t > *read.latest)) {
      read.latest = t;
    }
    TOVAN_TRY_VOID(each(std::move(*decoded)));
  }
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Wraps create_session_in in a transaction of its own. That function neither begins nor commits,
// so it can also be one step of a larger transaction.
Result<session_record::Session> SessionStorage::create_session(const std::filesystem::path& working_dir, std::string name,
                                               session_record::SessionType type, provider::TovanMode mode) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  // IMMEDIATE takes SQLite's write lock at the start, so waiting for another writer happens here
  // and not halfway through the work.
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  TOVAN_TRY(auto session, detail::create_session_in(*this, *conn, working_dir, std::move(name), type, mode), detail::lift);
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return session;
}

Result<session_record::Session> detail::create_session_in(const SessionStorage& store, sqlite::Connection& conn,
                                         const std::filesystem::path& working_dir, std::string name, session_record::SessionType type,
                                         provider::TovanMode mode) {
  // The day is taken in UTC, so the id's prefix changes at UTC midnight and not at local midnight.
  const auto date = format_utc(std::chrono::system_clock::now(), "%Y%m%d");
  TOVAN_TRY(auto stmt, conn.prepare(create_sql), detail::lift);
  // The date is bound twice: once as the new id's prefix and once to find the ids that already
  // have it.
  TOVAN_TRY_VOID(stmt->bind_all(date, date, name, std::string(session_record::to_text(type)), path_text(working_dir),
                          std::string(session_record::to_text(mode))), detail::lift);
  TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
  if (!has_row) {
    return fail(ErrorKind::database, "query returned no rows");
  }
  // The row has to be turned into a session while the statement still stands on it; running the
  // statement on would end the row.
  TOVAN_TRY(auto session, store.session_from_row(stmt->row()), detail::lift);
  TOVAN_TRY_VOID(stmt->execute(), detail::lift);  // finish the statement before the commit
  return session;
}

namespace {

// The session's own row.
Result<session_record::Session> read_record(const SessionStorage& store, sqlite::Connection& conn, std::string_view id) {
  // Fills in the stored columns alone and fails when the id has no row. Callers that need message
  // figures add them afterwards.
  TOVAN_TRY(auto stmt, conn.prepare(load_sql), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, id), detail::lift);
  TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
  if (!has_row) {
    return fail("Session not found");
  }
  return store.session_from_row(stmt->row());
}

}  // namespace

// Gives the session without promising message figures: a cached entry may carry them, a fresh read
// does not.
Result<session_record::Session> SessionStorage::get_session_record(std::string_view id) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  // A counted session the cache holds is the record and more.
  if (auto stamp = conn->change_stamp()) {
    if (auto known = session_cache_.find(id, *stamp)) {
      return std::move(*known);
    }
  }
  // This result is not put in the cache, since get_session takes an entry found there as already
  // counted.
  return read_record(*this, *conn, id);
}

// With messages, the count and latest time come from the rows as they are read, and the cache is
// bypassed. Without them, the cache is tried first and an aggregate query supplies the figures on
// a miss.
Result<session_record::Session> SessionStorage::get_session(std::string_view id, bool include_messages) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  // Taken before the reads, so a commit landing between them only costs a later miss.
  std::optional<sqlite::ChangeStamp> stamp;
  // Entries are kept without a conversation, so they can only answer a call that does not ask for
  // one.
  if (!include_messages) {
    if (auto taken = conn->change_stamp()) {
      stamp = *taken;
      if (auto known = session_cache_.find(id, *stamp)) {
        return std::move(*known);
      }
    }
  }
  TOVAN_TRY(auto session, read_record(*this, *conn, id));
  if (include_messages) {
    session_record::Conversation conversation;
    // The messages get their room once: a long history grown by doubling moved every
    // message many times.
    TOVAN_TRY(auto extent, stored_extent(*conn, id));
    // The count includes rows that will be skipped for an unknown role, so the room may be
    // slightly more than needed.
    conversation.reserve(static_cast<std::size_t>(extent.first));
    TOVAN_TRY(auto read, detail::read_messages(*conn, id, [&](conversation::Message message) -> Result<void> {
      conversation.push_back(std::move(message));
      return {};
    }));
    session.conversation = std::move(conversation);
    session.message_count = read.visible;
    session.last_message_at = read.latest;
    // Having read every row, the call leaves its figures behind so that a later
    // get_session_counted can do without the aggregate query.
    if (read.tally) message_tallies_.keep(id, *read.tally);
    return session;
  }
  {
    TOVAN_TRY(auto stmt, conn->prepare(aggregate_sql), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, id), detail::lift);
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    if (has_row) {
      const auto row = stmt->row();
      TOVAN_TRY(session.message_count, row.get<std::int64_t>(0), detail::lift);
      TOVAN_TRY(auto latest, row.get<std::optional<std::int64_t>>(1), detail::lift);
      // MAX is NULL for a session without messages, which leaves the latest time empty.
      session.last_message_at = latest ? last_message_time(*latest) : std::nullopt;
    }
  }
  // The entry is kept under the stamp taken before the reads, never under a newer one that could
  // vouch for older data.
  if (stamp) {
    session_cache_.keep(*stamp, id, session);
  }
  return session;
}

// Tries to answer from the figures of an earlier full read. If those covered 12 rows ending at id
// 40 and the table still shows 12 and 40, they are reused with a fresh record. At 13 and 41, or
// without a tally, the ordinary counting path answers.
Result<session_record::Session> SessionStorage::get_session_counted(std::string_view id) {
  if (auto tally = message_tallies_.find(id)) {
    TOVAN_TRY(auto* pool, this->pool(), detail::lift);
    TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
    TOVAN_TRY(auto extent, stored_extent(*conn, id));
    // The visible count in the tally cannot be checked this way, only the rows and the last id.
    // The functions here that delete messages therefore forget the tally themselves.
    if (extent.first == tally->rows && extent.second == tally->last_row) {
      TOVAN_TRY(auto session, read_record(*this, *conn, id));
      session.message_count = tally->visible;
      session.last_message_at = tally->latest ? last_message_time(*tally->latest) : std::nullopt;
      return session;
    }
  }
  return get_session(id, false);
}

// Never waits for a connection and never reads a session row: a schema not yet ready, no free
// connection, no stamp or no entry all give an empty result, and the caller takes the ordinary
// route.
std::optional<session_record::Session> SessionStorage::cached_session(std::string_view id) {
  // The flag is tested before pool_ is used, and the acquire order keeps the read of pool_ from
  // moving ahead of it.
  if (!schema_ready_.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  auto conn = pool_->try_acquire();
  if (!conn) {
    return std::nullopt;
  }
  auto stamp = (*conn)->change_stamp();
  if (!stamp) {
    return std::nullopt;
  }
  return session_cache_.find(id, *stamp);
}

// Goes one step further than cached_session: on a cache miss it reads the session's row on the
// calling thread, provided a connection is free at once.
std::optional<session_record::Session> SessionStorage::record_now(std::string_view id) {
  if (!schema_ready_.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  auto conn = pool_->try_acquire();
  if (!conn) {
    return std::nullopt;
  }
  if (auto stamp = (*conn)->change_stamp()) {
    if (auto known = session_cache_.find(id, *stamp)) {
      return known;
    }
  }
  auto read = read_record(*this, **conn, id);
  // A missing session and a failed read look the same here. The manager then repeats the read
  // through get_session_record, which reports the actual error.
  if (!read) {
    return std::nullopt;
  }
  return std::move(*read);
}

// Decodes messages oldest first and stops at the first one with content visible to the agent, so
// later rows are not read. A row that fails to decode before that point makes the whole call fail.
Result<bool> has_agent_visible_message(SessionStorage& store, std::string_view session_id) {
  TOVAN_TRY(auto* pool, store.pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  TOVAN_TRY(auto stmt, conn->prepare(messages_sql), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
  ContentReader contents(*conn);
  for (;;) {
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    if (!has_row) {
      return false;
    }
    TOVAN_TRY(auto row_id, stmt->row().get<std::int64_t>(5), detail::lift);
    TOVAN_TRY(auto decoded, message_from_row(stmt->row(), 0, {&contents, row_id}), detail::lift);
    if (decoded && conversation::has_agent_visible_content(*decoded)) {
      return true;
    }
  }
}

// Walks from the newest message backwards, so usually few rows are decoded. Equal timestamps are
// settled by the higher row id, the exact reverse of the order used for loading.
Result<std::optional<conversation::Message>> last_message_of_turn(SessionStorage& store, std::string_view session_id) {
  TOVAN_TRY(auto* pool, store.pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  TOVAN_TRY(auto stmt, conn->prepare("SELECT role, typeof(content_json) AS content_json, created_timestamp, "
                                     "metadata_json, message_id, id FROM messages WHERE session_id = ? "
                                     "ORDER BY created_timestamp DESC, id DESC"),
            detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
  ContentReader contents(*conn);
  for (;;) {
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    if (!has_row) {
      return std::optional<conversation::Message>();
    }
    TOVAN_TRY(auto row_id, stmt->row().get<std::int64_t>(5), detail::lift);
    TOVAN_TRY(auto decoded, message_from_row(stmt->row(), 0, {&contents, row_id}), detail::lift);
    // Messages marked as turn context are passed over. A session holding nothing else gives an
    // empty optional, not an error.
    if (decoded && !decoded->metadata.turn_context) {
      return decoded;
    }
  }
}

// Removes the run of user messages at the end of the session and returns it oldest first. With
// assistant 7, user 8 and user 9 stored, rows 9 and 8 are collected and deleted, and the result is
// 8, then 9.
Result<session_record::Conversation> take_trailing_user_messages(SessionStorage& store, std::string_view session_id) {
  TOVAN_TRY(auto* pool, store.pool(), detail::lift);
  // The tally goes before the writing starts, so a failure further down costs a new count at
  // worst.
  store.message_tallies().forget(session_id);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  // The lock is held from the reading to the deletion, so no other writer can add a message
  // between choosing the rows and removing them.
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  session_record::Conversation taken;
  std::vector<std::int64_t> rows;
  {
    TOVAN_TRY(auto stmt, conn->prepare("SELECT id, role, typeof(content_json) AS content_json, created_timestamp, "
                                       "metadata_json, message_id FROM messages WHERE session_id = ? "
                                       "ORDER BY created_timestamp DESC, id DESC"),
              detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
    // Gone before the rows are deleted: its handle holds the connection's read.
    ContentReader contents(*conn);
    for (;;) {
      TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
      if (!has_row) {
        break;
      }
      TOVAN_TRY(auto row_id, stmt->row().get<std::int64_t>(0), detail::lift);
      TOVAN_TRY(auto decoded, message_from_row(stmt->row(), 1, {&contents, row_id}), detail::lift);
      if (!decoded) {
        // A row with an unknown role does not end the run; it is stepped over and stays stored.
        continue;
      }
      // The first message from the assistant marks the end of the run and is not touched.
      if (decoded->role != conversation::Role::User) {
        break;
      }
      rows.push_back(row_id);
      taken.push_back(std::move(*decoded));
    }
  }
  // Nothing was changed, so there is nothing to commit.
  if (rows.empty()) {
    return taken;
  }
  {
    TOVAN_TRY(auto del, conn->prepare("DELETE FROM messages WHERE id = ?"), detail::lift);
    for (auto row : rows) {
      // One prepared statement serves all rows; SQLite refuses new bindings on a statement that
      // has been stepped and not reset.
      del->reset();
      TOVAN_TRY_VOID(del->bind(1, row), detail::lift);
      TOVAN_TRY_VOID(del->execute(), detail::lift);
    }
  }
  // The messages are handed out only after the commit, so a caller that receives them knows they
  // are gone from the store.
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  std::reverse(taken.begin(), taken.end());
  return taken;
}

Result<void> SessionStorage::apply_update(const SessionUpdate& u) {
  // An empty update opens no transaction, leaves updated_at alone and does not check whether the
  // session exists.
  if (u.empty()) {
    return {};
  }
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  TOVAN_TRY_VOID(detail::apply_update_in(*conn, u), detail::lift);
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

// Builds one UPDATE from the fields that are set and runs it in the caller's transaction. For
// nullable columns the outer optional says whether to write and the inner one what: no outer value
// leaves the column alone, an empty inner value stores NULL.
Result<void> detail::apply_update_in(sqlite::Connection& conn, const SessionUpdate& u) {
  if (u.empty()) {
    return {};
  }
  // Assignments and their values in the fixed column order; values are encoded while
  // they are collected, before the database is touched.
  using Value = std::variant<sqlite::Null, std::int64_t, double, std::string>;
  // Column names are literals from this function and go into the text; values are only ever bound.
  // Names and values stay in pairs so that the placeholders and bindings keep the same order.
  std::vector<std::pair<const char*, Value>> sets;
  auto opt_text = [](const std::optional<std::string>& v) -> Value {
    return v ? Value(*v) : Value(sqlite::null);
  };
  auto count = [](const std::optional<std::int32_t>& v) -> Value {
    return v ? Value(static_cast<std::int64_t>(*v)) : Value(sqlite::null);
  };
  if (u.name) sets.emplace_back("name", *u.name);
  // The flag is stored as 1 or 0, the form in which the condition on generated names compares it.
  if (u.user_set_name) sets.emplace_back("user_set_name", std::int64_t{*u.user_set_name ? 1 : 0});
  if (u.session_type) sets.emplace_back("session_type", std::string(session_record::to_text(*u.session_type)));
  if (u.working_dir) sets.emplace_back("working_dir", path_text(*u.working_dir));
  if (u.extension_data) {
    // Anything but an object is stored as an empty object, so the column keeps one shape.
    sets.emplace_back("extension_data",
                      conversation::compact_json(u.extension_data->is_object() ? *u.extension_data : Json::object()));
  }
  // One loop serves the two sets of five columns, and the address tells which set is meant. A
  // usage is written as a whole: a count it lacks becomes NULL and does not keep the old value.
  for (const auto* usage : {&u.usage, &u.accumulated_usage}) {
    if (*usage) {
      const bool acc = usage == &u.accumulated_usage;
      sets.emplace_back(acc ? "accumulated_total_tokens" : "total_tokens", count((*usage)->total_tokens));
      sets.emplace_back(acc ? "accumulated_input_tokens" : "input_tokens", count((*usage)->input_tokens));
      sets.emplace_back(acc ? "accumulated_output_tokens" : "output_tokens", count((*usage)->output_tokens));
      sets.emplace_back(acc ? "accumulated_cache_read_tokens" : "cache_read_tokens",
                        count((*usage)->cache_read_input_tokens));
      sets.emplace_back(acc ? "accumulated_cache_write_tokens" : "cache_write_tokens",
                        count((*usage)->cache_write_input_tokens));
    }
  }
  if (u.accumulated_cost) {
    sets.emplace_back("accumulated_cost", *u.accumulated_cost ? Value(**u.accumulated_cost) : Value(sqlite::null));
  }
  if (u.schedule_id) sets.emplace_back("schedule_id", opt_text(*u.schedule_id));
  if (u.recipe) {
    Value v = sqlite::null;
    // The value is either a typed recipe, which has its own serializer, or a recipe already held
    // as JSON, which is written out as it is. With neither, the column becomes NULL.
    if (const auto* typed = *u.recipe ? std::get_if<recipe::Recipe>(&**u.recipe) : nullptr) {
      v = recipe::serialize(*typed);
    } else if (*u.recipe) {
      v = conversation::compact_json(std::get<session_record::Recipe>(**u.recipe));
    }
    sets.emplace_back("recipe_json", std::move(v));
  }
  if (u.user_recipe_values) {
    Value v = sqlite::null;
    // An empty map is stored as "{}", while the absence of a map is stored as NULL.
    if (*u.user_recipe_values) {
      Json object = Json::object();
      for (const auto& [key, value] : **u.user_recipe_values) {
        object[key] = value;
      }
      v = conversation::compact_json(object);
    }
    sets.emplace_back("user_recipe_values_json", std::move(v));
  }
  if (u.provider_name) sets.emplace_back("provider_name", opt_text(*u.provider_name));
  if (u.model_config) {
    sets.emplace_back("model_config_json",
                      *u.model_config ? Value(serialize_model_config(**u.model_config)) : Value(sqlite::null));
  }
  if (u.tovan_mode) sets.emplace_back("tovan_mode", std::string(session_record::to_text(*u.tovan_mode)));
  if (u.archived_at) {
    sets.emplace_back("archived_at", *u.archived_at ? Value(format_rfc3339(**u.archived_at)) : Value(sqlite::null));
  }
  if (u.project_id) sets.emplace_back("project_id", opt_text(*u.project_id));
  if (u.parent_session_id) sets.emplace_back("parent_session_id", opt_text(*u.parent_session_id));

  std::string text = "UPDATE sessions SET ";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (i > 0) {
      text += ", ";
    }
    text += sets[i].first;
    text += " = ?";
  }
  // The leading comma relies on at least one assignment before it, which is why an empty update
  // returns early. Setting the name alone gives "SET name = ?, updated_at = datetime('now') WHERE
  // id = ?".
  text += ", updated_at = datetime('now') WHERE id = ?";
  // The condition is part of the UPDATE itself, so test and write cannot be separated. A NULL flag
  // counts as not named by the user.
  if (u.only_if_name_not_user_set) {
    text += " AND COALESCE(user_set_name, 0) = 0";
  }

  std::int64_t changed = 0;
  {
    TOVAN_TRY(auto stmt, conn.prepare(text), detail::lift);
    int index = 0;
    for (const auto& [column, value] : sets) {
      // SQLite numbers parameters from 1, so the index is raised before each use; the session id
      // follows last, as in the text.
      TOVAN_TRY_VOID(std::visit([&](const auto& v) { return stmt->bind(++index, v); }, value), detail::lift);
    }
    TOVAN_TRY_VOID(stmt->bind(++index, u.session_id), detail::lift);
    TOVAN_TRY(changed, stmt->execute(), detail::lift);
  }
  // SQLite counts a matched row as changed even when its values stay the same, so zero means that
  // the WHERE clause matched nothing.
  if (changed == 0) {
    if (u.only_if_name_not_user_set) {
      // The user named the session meanwhile: their name stands. Only a missing row fails.
      TOVAN_TRY(auto probe, conn.prepare("SELECT COUNT(*) FROM sessions WHERE id = ?"), detail::lift);
      TOVAN_TRY_VOID(probe->bind(1, u.session_id), detail::lift);
      TOVAN_TRY(auto rows, probe->scalar<std::int64_t>(), detail::lift);
      if (rows > 0) {
        return {};
      }
    }
    return fail(fmt::format("Session not found: {}", u.session_id));
  }
  return {};
}

// Removes the session with its messages and ledger rows in one transaction, so either all of them
// go or none do.
Result<void> SessionStorage::delete_session(std::string_view session_id) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  message_tallies_.forget(session_id);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  {
    TOVAN_TRY(auto stmt, conn->prepare("SELECT EXISTS(SELECT 1 FROM sessions WHERE id = ?)"), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
    TOVAN_TRY(auto exists, stmt->scalar<std::int64_t>(), detail::lift);
    // A DELETE that matches nothing succeeds in SQLite, so a missing session has to be looked for
    // explicitly to be reported.
    if (exists == 0) {
      return fail("Session not found");
    }
  }
  // The ledger rows go by their own statement, whatever the connection's foreign keys do.
  for (const char* sql : {"DELETE FROM messages WHERE session_id = ?", "DELETE FROM usage_ledger WHERE session_id = ?",
                          "DELETE FROM sessions WHERE id = ?"}) {
    // The session row goes last, after the rows that refer to it, so an enforced foreign key is
    // not violated on the way.
    TOVAN_TRY(auto stmt, conn->prepare(sql), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
    TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  }
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

// Deletes the messages created at the given time or later, the boundary included. The time is
// compared with the column as stored, without the scaling aggregate_sql applies. Finding nothing
// to delete, or no such session, still counts as success.
Result<void> SessionStorage::truncate_conversation(std::string_view session_id, std::int64_t timestamp) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  message_tallies_.forget(session_id);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  // A single statement is atomic in SQLite by itself, so no explicit transaction is opened.
  TOVAN_TRY(auto stmt, conn->prepare("DELETE FROM messages WHERE session_id = ? AND created_timestamp >= ?"), detail::lift);
  TOVAN_TRY_VOID(stmt->bind_all(session_id, timestamp), detail::lift);
  TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  return {};
}

// The type test sits in the WHERE clause, so a session of another type is left alone and gives
// false, just as an unknown id does.
Result<bool> SessionStorage::set_session_project(std::string_view session_id,
                                                 const std::optional<std::string>& project_id) {
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire_writer(), detail::lift);
  TOVAN_TRY(auto stmt, conn->prepare("UPDATE sessions SET project_id = ?, updated_at = datetime('now') WHERE id = ? AND "
                               "session_type IN (?, ?, ?)"), detail::lift);
  TOVAN_TRY_VOID(stmt->bind_all(project_id, session_id, session_record::to_text(session_record::SessionType::User), session_record::to_text(session_record::SessionType::Scheduled),
                          session_record::to_text(session_record::SessionType::Acp)), detail::lift);
  TOVAN_TRY(auto changed, stmt->execute(), detail::lift);
  return changed == 1;
}

// Fetches up to `depth` messages for each session in one statement, newest first within its
// sub-select. Sessions without a usable message are absent from the map, and an id given twice has
// its messages fetched twice.
Result<std::unordered_map<std::string, std::vector<conversation::Message>>> SessionStorage::newest_messages(
    std::span<const std::string> session_ids, std::size_t depth) {
  // One sub-select per session; the text, blanks and line feeds included, is the statement's fixed form.
  static constexpr std::string_view per_session =
      "\n"
      "        SELECT row_id, session_id, role, content_json, created_timestamp, metadata_json, message_id\n"
      "        FROM (\n"
      "            SELECT id AS row_id, session_id, role, content_json, created_timestamp, metadata_json, message_id\n"
      "            FROM messages\n"
      "            WHERE session_id = ?\n"
      "            ORDER BY created_timestamp DESC, id DESC\n"
      "            LIMIT ?\n"
      "        )\n"
      "    ";
  static_assert(per_session.size() == 372);
  std::unordered_map<std::string, std::vector<conversation::Message>> found;
  // Without ids there would be no SELECT to prepare.
  if (session_ids.empty()) {
    return found;
  }
  // Each id adds a compound term and two parameters, both of which SQLite limits, so those limits
  // also bound the length of the list.
  std::string sql;
  for (std::size_t i = 0; i < session_ids.size(); ++i) {
    if (i > 0) {
      sql += " UNION ALL ";
    }
    sql += per_session;
  }
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  TOVAN_TRY(auto stmt, conn->prepare(sql), detail::lift);
  // The session at position k, counted from 0, uses parameters 2k + 1 and 2k + 2: its id, then the
  // depth.
  int index = 1;
  for (const auto& id : session_ids) {
    TOVAN_TRY_VOID(stmt->bind(index++, std::string_view(id)), detail::lift);
    TOVAN_TRY_VOID(stmt->bind(index++, static_cast<std::int64_t>(depth)), detail::lift);
  }
  for (;;) {
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    if (!has_row) {
      break;
    }
    const auto row = stmt->row();
    TOVAN_TRY(auto session_id, row.get<std::string>(1), detail::lift);
    // The message columns start at 2, after row_id and session_id. The empty RowContent fits
    // because this statement selects content_json itself and not its type.
    auto message = message_from_row(row, 2, {});
    // A row that fails to decode is left out and the others still come back, unlike get_session,
    // where it fails the call.
    if (message && *message) {
      found[session_id].push_back(std::move(**message));
    }
  }
  return found;
}

// Adds up the usage of a session and all its descendants. The recursive query uses UNION, which
// drops ids already found, so a loop of parents would end too. The LEFT JOIN keeps sessions
// without ledger rows, with NULL sums.
Result<SessionTreeUsage> SessionStorage::get_session_tree_usage(std::string_view session_id) {
  // Per session: its accumulated columns beside its ledger sums; the larger of the two
  // counts, so totals from before the ledger and rows the columns missed both show.
  static constexpr const char* tree_sql =
      "WITH RECURSIVE tree(id) AS (SELECT id FROM sessions WHERE id = ? "
      "UNION SELECT s.id FROM sessions s JOIN tree ON s.parent_session_id = tree.id) "
      "SELECT s.accumulated_input_tokens, s.accumulated_output_tokens, s.accumulated_total_tokens, "
      "s.accumulated_cache_read_tokens, s.accumulated_cache_write_tokens, s.accumulated_cost, "
      "SUM(u.input_tokens), SUM(u.output_tokens), SUM(u.total_tokens), SUM(u.cache_read_tokens), "
      "SUM(u.cache_write_tokens), SUM(u.cost) "
      "FROM sessions s LEFT JOIN usage_ledger u ON u.session_id = s.id "
      "WHERE s.id IN (SELECT id FROM tree) GROUP BY s.id";
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  TOVAN_TRY(auto stmt, conn->prepare(tree_sql), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, session_id), detail::lift);
  // input, output, total, cache read, cache write
  std::array<std::int64_t, 5> counts{};
  std::optional<double> cost;
  for (;;) {
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    // An unknown session yields no rows, so the result is zero counts and no cost, not an error.
    if (!has_row) {
      break;
    }
    const auto row = stmt->row();
    // Columns 0 to 4 are the session's own counts and 6 to 10 the ledger sums in the same order,
    // with the costs at 5 and 11. Own 100 against ledger 130 adds 130; a second session with 50
    // and none adds 50, making 180.
    for (int i = 0; i < 5; ++i) {
      TOVAN_TRY(auto own, row.get<std::optional<std::int64_t>>(i), detail::lift);
      TOVAN_TRY(auto ledger, row.get<std::optional<std::int64_t>>(i + 6), detail::lift);
      counts[i] += std::max(own.value_or(0), ledger.value_or(0));
    }
    TOVAN_TRY(auto own_cost, row.get<std::optional<double>>(5), detail::lift);
    TOVAN_TRY(auto ledger_cost, row.get<std::optional<double>>(11), detail::lift);
    // The cost stays empty until some session has one, so an unknown cost can be told from a cost
    // of zero.
    if (own_cost || ledger_cost) {
      cost = cost.value_or(0.0) + std::max(own_cost.value_or(0.0), ledger_cost.value_or(0.0));
    }
  }
  // The sums are kept in 64 bits and limited only at the end: 3000000000 is reported as
  // 2147483647.
  auto narrow = [](std::int64_t v) -> std::optional<std::int64_t> {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return std::numeric_limits<std::int32_t>::max();
    }
    return v;
  };
  SessionTreeUsage usage;
  usage.input_tokens = narrow(counts[0]);
  usage.output_tokens = narrow(counts[1]);
  usage.total_tokens = narrow(counts[2]);
  usage.cache_read_tokens = narrow(counts[3]);
  usage.cache_write_tokens = narrow(counts[4]);
  usage.cost = cost;
  return usage;
}

// Stores a title made by the program, then reads the session back to report its state. The user's
// own name wins through the condition on the update, and that case is not an error.
Result<SessionNameUpdate> SessionStorage::set_generated_name(std::string_view session_id, std::string_view name) {
  SessionUpdate update;
  update.session_id = std::string(session_id);
  auto trimmed = std::string(base::trim_whitespace(name));
  // A blank name puts no field in the update, so the stored name stays.
  if (!trimmed.empty()) {
    update.name = std::move(trimmed);
    update.user_set_name = false;
    update.only_if_name_not_user_set = true;
  }
  TOVAN_TRY_VOID(apply_update(update), detail::lift);
  // Read after the commit, so user_set_name tells the caller whether the user's name was kept; the
  // name field below carries the argument as given, not the stored value.
  TOVAN_TRY(auto reloaded, get_session(session_id, false), detail::lift);
  return SessionNameUpdate{std::string(session_id), std::string(name), reloaded.message_count, reloaded.updated_at,
                           reloaded.user_set_name};
}

}  // namespace tovan::session
