#pragma once
// The session store: `sessions.db` in the folder `sessions` of a data folder, behind a
// bounded connection pool. The schema is created (or migrated) once per store, on first
// use. Every operation here blocks on the database, so callers run them on the blocking
// pool (SessionManager does, through the store's lanes); none may run on a runtime thread
// but `cached_session` and `record_now`, which only read on an idle connection (two
// values, or the session's own row by its key) and wait for none.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/action_required/action_required_manager.hpp"
#include "tovan/session/error.hpp"
#include "tovan/session/model_config_codec.hpp"
#include "tovan/session/message_tally.hpp"
#include "tovan/session/session_cache.hpp"
#include "tovan/session/session_update.hpp"
#include "tovan/session_record/session.hpp"
#include "tovan/sqlite/connection_pool.hpp"

namespace tovan::async {
class Lane;
}

namespace tovan::session {

namespace detail {
class WriteQueue;
}

inline constexpr std::int32_t CURRENT_SCHEMA_VERSION = 16;

enum class LogLevel { debug, info, warning };
// Where the store's few log lines go (migrations, the legacy import).
using LogSink = std::function<void(LogLevel, std::string_view)>;

// Creates the model-inventory tables on the given connection, inside the caller's
// transaction; part of fresh creation and of migration step 11.
using InventorySchema = std::function<sqlite::Result<void>(sqlite::Connection&)>;

struct StorageOptions {
  LogSink log;
  ModelConfigNormalizer normalize_model_config;
  InventorySchema inventory_schema;  // the model inventory's own tables when not set
  sqlite::PoolOptions pool;
  std::chrono::milliseconds busy_timeout{30'000};
};

// A position in the listing order: the last session already delivered.
struct SessionListCursor {
  std::string id;
  SystemTime sort_time;  // compared in whole seconds
};

struct SessionListFilter {
  std::optional<std::int64_t> limit;
  std::optional<std::vector<session_record::SessionType>> session_types;
  std::optional<std::filesystem::path> working_dir;
  std::optional<std::string> search;
  bool only_with_messages = false;
  std::optional<SessionListCursor> cursor;
};

// One usage record of a provider answer for the ledger.
struct UsageEntry {
  std::optional<std::int32_t> input_tokens;
  std::optional<std::int32_t> output_tokens;
  std::optional<std::int32_t> total_tokens;
  std::optional<std::int32_t> cache_read_tokens;
  std::optional<std::int32_t> cache_write_tokens;
  std::optional<double> cost;
  std::optional<std::string> cost_source;  // "provider_reported" or "estimated"
  bool is_compaction = false;
};

struct SessionNameUpdate {
  std::string session_id;
  std::string name;
  std::int64_t message_count = 0;
  SystemTime updated_at{};
  bool user_set_name = false;
};

// One of the writes `write_together` runs (session_writes.hpp).
struct SessionWrite;

// Token counts and cost summed over a session tree, each session counting the larger of
// its accumulated columns and its ledger rows; a count above 2147483647 is capped. Every
// count is present (0 when nothing was counted); the cost stays absent where no session
// of the tree has one.
struct SessionTreeUsage {
  std::optional<std::int64_t> total_tokens;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
  std::optional<std::int64_t> cache_read_tokens;
  std::optional<std::int64_t> cache_write_tokens;
  std::optional<double> cost;
  friend bool operator==(const SessionTreeUsage&, const SessionTreeUsage&) = default;
};

class SessionStorage {
public:
  // Creates `<data_dir>/sessions` (and the folders above it); opens no connection.
  static Result<std::shared_ptr<SessionStorage>> create(const std::filesystem::path& data_dir,
                                                        StorageOptions options = {});
  // The process-wide store for the user's data folder, built once.
  static Result<std::shared_ptr<SessionStorage>> global();

  SessionStorage(const SessionStorage&) = delete;
  SessionStorage& operator=(const SessionStorage&) = delete;

  [[nodiscard]] const std::filesystem::path& session_dir() const { return session_dir_; }
  [[nodiscard]] std::filesystem::path database_path() const { return session_dir_ / "sessions.db"; }
  // The registry of pending user requests of extensions and their answer channels, made
  // with the store and handed out to the agent; the store never uses it itself.
  [[nodiscard]] const std::shared_ptr<action_required::ActionRequiredManager>& action_required() const {
    return action_required_;
  }

  // The pool once the schema exists; the first caller creates or migrates it, callers
  // meanwhile wait in arrival order, and a failure is tried again by the next call.
  Result<sqlite::ConnectionPool*> pool();
  // For a process that no client uses now: drops the cached sessions, closes the pool's
  // idle readers and empties the idle writer's page cache. What is needed again is read
  // again. Does nothing before the pool is open.
  void release_memory();
  // Where the asynchronous calls of the store wait their turn without a thread: reads for
  // one of the pool's readers, writes for the writer (session_manager.cpp).
  [[nodiscard]] async::Lane& read_lane() { return *read_lane_; }
  [[nodiscard]] detail::WriteQueue& write_queue() { return *write_queue_; }
  // What the store knows of its sessions' message counts; its writes keep it.
  [[nodiscard]] MessageTallies& message_tallies() { return message_tallies_; }

  Result<session_record::Session> create_session(const std::filesystem::path& working_dir, std::string name, session_record::SessionType type,
                                 provider::TovanMode mode);
  Result<session_record::Session> get_session(std::string_view id, bool include_messages);
  // The session's own row: counting reads every stored message, which a caller of the row's
  // fields does not need. `message_count` and `last_message_at` are those of a counted read
  // the cache still holds, else 0 and unset.
  Result<session_record::Session> get_session_record(std::string_view id);
  // The session without its messages, counted from what this process last read of them
  // and appended since (`MessageTallies`) while the stored rows still match that, else as
  // `get_session` counts them: for a count at the end of a run, which a long history
  // would otherwise make read every stored row again.
  Result<session_record::Session> get_session_counted(std::string_view id);
  // The session without its messages when the store's cache still holds it as stored,
  // checked on an idle connection; nothing when it would have to wait or query.
  std::optional<session_record::Session> cached_session(std::string_view id);
  // The session's record (as `get_session_record`) read at once on an idle connection;
  // nothing when none is idle or the read fails, for the caller to read it the usual way.
  std::optional<session_record::Session> record_now(std::string_view id);
  Result<void> apply_update(const SessionUpdate& update);
  Result<void> add_message(std::string_view session_id, const conversation::Message& message);
  Result<void> replace_conversation(std::string_view session_id, const session_record::Conversation& conversation);
  // True when a stored request of that id took the fields.
  Result<bool> update_message_content(std::string_view session_id, std::string_view tool_request_id,
                                      const Json& fields);
  // Changes the metadata of one stored message in one immediate transaction; no such
  // message is an error.
  Result<void> update_message_metadata(std::string_view session_id, std::string_view message_id,
                                       const std::function<void(conversation::MessageMetadata&)>& change);
  Result<std::vector<session_record::Session>> list_sessions_filtered(const SessionListFilter& filter);
  // The user and scheduled sessions; the sessions of the given types.
  Result<std::vector<session_record::Session>> list_sessions();
  Result<std::vector<session_record::Session>> list_sessions_by_types(std::vector<session_record::SessionType> types);
  // Removes the session, its messages and its ledger rows in one transaction.
  Result<void> delete_session(std::string_view session_id);
  // Removes the session's messages created at `timestamp` or later; the session row and
  // the ledger stay as they are. An unknown session or a later time removes nothing.
  Result<void> truncate_conversation(std::string_view session_id, std::int64_t timestamp);
  // Files one of the user's own sessions (user, scheduled, ACP) under a project, or under
  // none; false when no such session was there to move.
  Result<bool> set_session_project(std::string_view session_id, const std::optional<std::string>& project_id);
  // The user and assistant messages among the newest `depth` stored messages of each
  // session, newest first, by one query; a message whose content does not decode is
  // passed over, and a session without any has no entry.
  Result<std::unordered_map<std::string, std::vector<conversation::Message>>> newest_messages(
      std::span<const std::string> session_ids, std::size_t depth);
  // The usage of the session and every session below it (by parent).
  Result<SessionTreeUsage> get_session_tree_usage(std::string_view session_id);
  // One ledger row for a provider answer, and the session's token and cost columns.
  Result<void> add_usage(std::string_view session_id, const std::optional<std::string>& schedule_id,
                         const conversation::Usage& current, const std::optional<std::string>& model, const UsageEntry& usage);
  // The writes in order in one transaction, each inside a savepoint of its own. At the
  // first failure that write is undone, the ones before it are committed and the rest are
  // not made; its error is the result. What lands is what the same calls one by one would
  // have left, with one commit instead of one per write.
  Result<void> write_together(const std::vector<SessionWrite>& writes);
  // Stores a generated name (unless the user named the session meanwhile) and reports
  // the session's state after it.
  Result<SessionNameUpdate> set_generated_name(std::string_view session_id, std::string_view name);

  // A new session carrying the source's settings and a copy of its conversation; the
  // copy's name is taken as given.
  Result<session_record::Session> copy_session(std::string_view source_id, std::string new_name);
  // The session with its conversation as indented JSON.
  Result<std::string> export_session(std::string_view session_id);
  // A new session from an exported text; `type`, when given, replaces the text's type.
  // The session it gives carries no conversation: read it back for the messages.
  Result<session_record::Session> import_session(std::string_view text, std::optional<session_record::SessionType> type);

  // The legacy files of a folder: (session id, path) pairs.
  static Result<std::vector<std::pair<std::string, std::filesystem::path>>> list_legacy_sessions(
      const std::filesystem::path& folder);
  // One legacy session file, with its messages as the conversation.
  static Result<session_record::Session> load_legacy_session(std::string_view session_id, const std::filesystem::path& path);

  // Maps one row of a query over `sessions` (columns looked up by name).
  [[nodiscard]] Result<session_record::Session> session_from_row(const sqlite::Row& row) const;

private:
  SessionStorage(std::filesystem::path session_dir, StorageOptions options);

  void log(LogLevel level, std::string_view text) const;
  Result<void> create_schema();
  Result<void> run_migrations(sqlite::ConnectionPool& pool);
  Result<void> apply_migration(sqlite::Connection& c, std::int32_t version);
  Result<void> ensure_inventory_schema(sqlite::Connection& c);
  void import_legacy_sessions(sqlite::ConnectionPool& pool);
  Result<void> write_legacy_session(sqlite::ConnectionPool& pool, const session_record::Session& session);
  Result<void> replace_conversation_with_pool(sqlite::ConnectionPool& pool, std::string_view session_id,
                                              const session_record::Conversation& conversation);

  std::filesystem::path session_dir_;
  StorageOptions options_;
  std::unique_ptr<sqlite::ConnectionPool> pool_;
  std::shared_ptr<async::Lane> read_lane_;
  std::shared_ptr<detail::WriteQueue> write_queue_;
  SessionCache session_cache_;
  MessageTallies message_tallies_;
  std::shared_ptr<action_required::ActionRequiredManager> action_required_ = action_required::ActionRequiredManager::create();

  // The one-time schema cell: a ready flag read without a lock, and a ticket queue so
  // waiting callers take their turn in arrival order.
  std::atomic<bool> schema_ready_{false};
  std::mutex schema_mutex_;
  std::condition_variable schema_turn_;
  std::uint64_t schema_next_ticket_ = 0;
  std::uint64_t schema_serving_ = 0;
};

}  // namespace tovan::session
