#include "tovan/sqlite/connection.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tovan/base/try.hpp"

namespace tovan::sqlite {

namespace {

// Failures of the database file itself rather than of a statement: a person needs to know
// which file is damaged, unreadable or full.
bool concerns_the_file(int code) {
  switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

std::string database_file(sqlite3* db) {
  const char* name = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  return name != nullptr ? std::string(name) : std::string();
}

Error make_error(int rc, int extended, std::string message, const std::string& file) {
  if (concerns_the_file(rc) && !file.empty()) message += ": " + file;
  return Error{ErrorKind::database, rc & 0xFF, extended, std::move(message)};
}

}  // namespace

Error last_error(sqlite3* db, int rc) {
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return make_error(rc, extended, std::move(message), database_file(db));
}

CachedStatement::~CachedStatement() {
  if (stmt_ && owner_ != nullptr) {
    owner_->give_back(std::move(key_), std::move(stmt_));
  }
}

Connection::Connection(sqlite3* db, std::size_t capacity) : db_(db), capacity_(capacity) {
  // A handle's address can come back after a close; a serial never does.
  static std::atomic<std::uint64_t> next_serial{1};
  serial_ = next_serial.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// SQLite's memory statistics take one process-wide mutex on every allocation and free,
// which every thread of a busy store queued on. Nothing here reads them: the pool counts
// what it frees per connection. Set before SQLite starts, so before the first open.
void configure_library() {
  static const bool configured = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  configure_library();
  int flags = SQLITE_OPEN_NOMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create_if_missing) {
      flags |= SQLITE_OPEN_CREATE;
    }
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    auto err = make_error(rc, extended, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), path.string());
    sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Connection> c(new Connection(db, options.statement_cache_capacity));
  sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()));
  if (options.persist_wal) {
    int keep = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  }
  for (const auto& [name, value] : options.pragmas) {
    // Two processes switching a new database to WAL at once: the loser gets SQLITE_BUSY
    // without the busy handler ever waiting, so the wait is done here.
    const auto deadline = std::chrono::steady_clock::now() + options.busy_timeout;
    for (;;) {
      auto r = c->execute_batch(fmt::format("PRAGMA {} = {}", name, value));
      if (r) break;
      if (!r.error().is_busy() || std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(std::move(r.error()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return c;
}

Connection::~Connection() {
  cache_.clear();
  lru_.clear();  // finalizes the cached statements before the handle goes
  sqlite3_close_v2(db_);
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    &tail);
  if (rc != SQLITE_OK) {
    return std::unexpected(last_error(db_, rc));
  }
  if (stmt == nullptr) {
    return fail(ErrorKind::database, "empty statement");
  }
  return Statement(db_, stmt);
}

Result<CachedStatement> Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) {
    auto stmt = std::move(it->second->second);
    lru_.erase(it->second);
    cache_.erase(it);
    return CachedStatement(this, std::move(key), std::move(stmt));
  }
  TOVAN_TRY(auto stmt, prepare_uncached(sql));
  return CachedStatement(this, std::move(key), std::make_unique<Statement>(std::move(stmt)));
}

void Connection::give_back(std::string key, std::unique_ptr<Statement> stmt) {
  stmt->reset();
  if (capacity_ == 0 || cache_.contains(key)) {
    return;  // the same text borrowed twice at once: keep one copy
  }
  lru_.emplace_front(key, std::move(stmt));
  cache_.emplace(std::move(key), lru_.begin());
  while (cache_.size() > capacity_) {
    cache_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

Result<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error err = make_error(rc, sqlite3_extended_errcode(db_),
                           message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc)),
                           database_file(db_));
    sqlite3_free(message);
    return std::unexpected(std::move(err));
  }
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

bool Connection::checkpoint_wal(std::int64_t kept_frames) {
  // Another process busy on the file must not hold up the caller: no busy wait here.
  sqlite3_busy_timeout(db_, 0);
  int log_frames = 0;
  if (sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_RESTART, &log_frames, nullptr) != SQLITE_OK) {
    return false;
  }
  if (log_frames <= kept_frames) return true;
  return sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

void Connection::checkpoint_left_log() {
  // A passive checkpoint never waits on the busy handler; what it cannot copy now stays
  // in the log, where readers find it as before.
  sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool Connection::is_alive() {
  auto stmt = prepare("SELECT 1");
  return stmt && (*stmt)->scalar<std::int64_t>().has_value();
}

Result<ChangeStamp> Connection::change_stamp() {
  // data_version moves with every commit of another connection, total_changes with
  // every row this one changed (committed or rolled back: a needless miss at worst).
  // Inside a transaction (a write batch) the reads may stand for writes that are yet to be
  // rolled back, after which the stamp would be the same again.
  if (in_transaction()) return fail(ErrorKind::database, "no change stamp inside a transaction");
  TOVAN_TRY(auto stmt, prepare("PRAGMA data_version"));
  TOVAN_TRY(auto version, (stmt)->scalar<std::int64_t>());
  return ChangeStamp{serial_, version, sqlite3_total_changes64(db_)};
}

}  // namespace tovan::sqlite
