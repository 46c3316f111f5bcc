/*
 * Sets up the session database and hands out its connection pool. Building a store only prepares
 * the folder, the pool and the queues; the schema is created or migrated on the first call to
 * pool(), which is how callers should reach connections. Concurrent first callers are served one
 * at a time by ticket, and schema_ready_ then lets later calls skip the wait.
 */
#include "tovan/session/session_storage.hpp"

#include <system_error>

#include <fmt/format.h>

#include "decoded_rows.hpp"
#include "schema_sql.hpp"
#include "try.hpp"
#include "write_queue.hpp"
#include "tovan/async/lane.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/provider_registry/inventory.hpp"
#include "tovan/session/log_target.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

// SQLite keeps foreign key enforcement per connection rather than in the database file, so it has
// to be part of the settings given to the pool.
sqlite::OpenOptions connection_settings(std::chrono::milliseconds busy_timeout) {
  sqlite::OpenOptions o;
  o.create_if_missing = true;
  o.busy_timeout = busy_timeout;
  // No other pragma: page cache, syncing and the rest stay SQLite's defaults, so every
  // commit is synced and a stored answer survives a power cut.
  o.pragmas = {{"journal_mode", "WAL"}, {"foreign_keys", "ON"}};
  o.statement_cache_capacity = 100;
  o.persist_wal = true;
  return o;
}

}  // namespace

SessionStorage::SessionStorage(std::filesystem::path session_dir, StorageOptions options)
    : session_dir_(std::move(session_dir)), options_(std::move(options)) {
  // WAL checkpointing is forced on in a copy of the caller's pool options, whatever they asked
  // for.
  auto pool_options = options_.pool;
  pool_options.checkpoint_wal = true;
  pool_ = std::make_unique<sqlite::ConnectionPool>(database_path(), connection_settings(options_.busy_timeout),
                                                   pool_options);
  // Sized from the pool's reader limit, so the pool has to exist first.
  read_lane_ = std::make_shared<async::Lane>(pool_->max_readers());
  write_queue_ = std::make_shared<detail::WriteQueue>();
}

Result<std::shared_ptr<SessionStorage>> SessionStorage::create(const std::filesystem::path& data_dir,
                                                               StorageOptions options) {
  auto session_dir = data_dir / "sessions";
  // The database holds whole conversations: its folders and a new file are the owner's
  // alone, and SQLite gives the WAL and shared-memory files the database file's mode.
  if (auto made = os::create_private_folders(session_dir); !made) {
    return fail(ErrorKind::io, fmt::format("Failed to create session database directory: {}", made.error().reason()));
  }
  return std::shared_ptr<SessionStorage>(new SessionStorage(std::move(session_dir), std::move(options)));
}

// The lock is held through creation, so simultaneous first callers share one store. A failure
// returns with `store` still null, and the next call tries again.
Result<std::shared_ptr<SessionStorage>> SessionStorage::global() {
  static std::mutex mutex;
  static std::shared_ptr<SessionStorage> store;
  std::lock_guard lock(mutex);
  if (!store) {
    // The configuration's data folder, so TOVAN_PATH_ROOT moves the database too.
    auto data = config::paths::Paths::dir(config::paths::DirType::Data);
    if (!data) {
      return fail(ErrorKind::io, data.error().display());
    }
    TOVAN_TRY(store, create(*data), detail::lift);
  }
  return store;
}

// A log callback in the options replaces the program's log rather than adding to it.
void SessionStorage::log(LogLevel level, std::string_view text) const {
  if (options_.log) {
    options_.log(level, text);
    return;
  }
  switch (level) {
    case LogLevel::debug: log::debug(kLogTarget, text); break;
    case LogLevel::info: log::info(kLogTarget, text); break;
    case LogLevel::warning: log::warn(kLogTarget, text); break;
  }
}

// The decoded rows are shared beyond this store, so clearing them also costs other stores their
// entries; the caches only hold what can be read again.
void SessionStorage::release_memory() {
  session_cache_.clear();
  DecodedRows::shared().clear();
  message_tallies_.clear();
  // Until the schema is ready the pool is left alone.
  if (!schema_ready_.load(std::memory_order_acquire)) return;
  (void)pool_->close_idle_readers();
  (void)pool_->release_idle_memory();
}

// Returns the pool once the schema is in place. Each early caller takes a ticket and waits for its
// turn or for someone else's success. If tickets 0 and 1 are waiting and 0 fails, 1 wakes and
// makes its own attempt; if 0 succeeds, 1 returns without building anything.
Result<sqlite::ConnectionPool*> SessionStorage::pool() {
  if (schema_ready_.load(std::memory_order_acquire)) {
    return pool_.get();
  }
  std::unique_lock lock(schema_mutex_);
  const auto ticket = schema_next_ticket_++;
  schema_turn_.wait(lock, [&] { return schema_ready_.load() || schema_serving_ == ticket; });
  if (schema_ready_.load()) {
    // Finished by someone ahead; keep the queue moving for those behind.
    if (schema_serving_ == ticket) {
      ++schema_serving_;
    }
    schema_turn_.notify_all();
    return pool_.get();
  }
  // The mutex is dropped during the slow work so that others can queue up; the ticket, not the
  // lock, keeps create_schema to one caller at a time.
  lock.unlock();
  auto result = create_schema();
  lock.lock();
  if (result) {
    // Pairs with the acquire load at the top: a caller that sees true there also sees the work
    // done before it. Set only on success, so a failure is not remembered.
    schema_ready_.store(true, std::memory_order_release);
  }
  // Advances after a failure too, otherwise the callers behind would wait forever. The error
  // itself goes only to the caller whose attempt failed.
  ++schema_serving_;
  lock.unlock();
  schema_turn_.notify_all();
  TOVAN_TRY_VOID(result);
  return pool_.get();
}

// A hook in the options takes the place of the built-in inventory tables. On a new database it
// runs inside the schema's open transaction, so its tables commit with the rest.
Result<void> SessionStorage::ensure_inventory_schema(sqlite::Connection& c) {
  if (options_.inventory_schema) {
    TOVAN_TRY_VOID(options_.inventory_schema(c), detail::lift);
    return {};
  }
  TOVAN_TRY_VOID(provider_registry::inventory::create_tables(c), detail::lift);
  return {};
}

// Uses pool_ directly, because calling pool() from here would take a new ticket and wait for the
// one being served, which is this call's own.
Result<void> SessionStorage::create_schema() {
  // Made before SQLite opens it, so the database and its WAL start out owner-only.
  if (auto made = os::create_private_file(database_path()); !made) {
    return fail(ErrorKind::io, made.error().display());
  }
  bool exists = false;
  {
    // The inner block gives the connection back before migrations or table creation ask the pool
    // for theirs.
    TOVAN_TRY(auto conn, pool_->acquire(), detail::lift);
    TOVAN_TRY(auto stmt, conn->prepare(sql::table_exists), detail::lift);
    TOVAN_TRY(exists, stmt->scalar<bool>(), detail::lift);
  }
  if (exists) {
    return run_migrations(*pool_);
  }
  {
    TOVAN_TRY(auto conn, pool_->acquire(), detail::lift);
    // IMMEDIATE takes SQLite's write lock at the start instead of at the first write. Every step
    // up to the commit returns early on error, so a half-built schema is not committed.
    TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
    auto run = [&](const char* text) -> Result<void> {
      TOVAN_TRY(auto stmt, conn->prepare(text), detail::lift);
      TOVAN_TRY_VOID(stmt->execute(), detail::lift);
      return {};
    };
    TOVAN_TRY_VOID(run(sql::create_schema_version), detail::lift);
    {
      // Stamps a new database with the current version, as its tables are created directly rather
      // than through migrations.
      TOVAN_TRY(auto stmt, conn->prepare("INSERT OR IGNORE INTO schema_version (version) VALUES (?)"), detail::lift);
      TOVAN_TRY_VOID(stmt->bind(1, CURRENT_SCHEMA_VERSION), detail::lift);
      TOVAN_TRY_VOID(stmt->execute(), detail::lift);
    }
    TOVAN_TRY_VOID(run(sql::create_sessions), detail::lift);
    TOVAN_TRY_VOID(run(sql::create_messages), detail::lift);
    TOVAN_TRY_VOID(run(sql::create_usage_ledger), detail::lift);
    // Indexes come after the tables they refer to.
    for (const char* index : sql::indexes) {
      TOVAN_TRY_VOID(run(index), detail::lift);
    }
    TOVAN_TRY_VOID(ensure_inventory_schema(*conn), detail::lift);
    TOVAN_TRY_VOID(tx.commit(), detail::lift);
  }
  // Runs only for a newly created database, and after the commit, so the tables are already in
  // place.
  import_legacy_sessions(*pool_);
  return {};
}

}  // namespace tovan::session
