// Bringing an older sessions.db up to the current schema version: every missing step in
// ascending order, each recorded in schema_version, all in one immediate transaction.

#include <fmt/format.h>

#include "schema_sql.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

// Handles one statement without parameters, so a step made of several calls it once for each and
// stops at the first failure.
Result<void> run(sqlite::Connection& c, const char* text) {
  TOVAN_TRY(auto stmt, c.prepare(text), detail::lift);
  TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  return {};
}

// True when `sessions` lacks the column: the guard's count is not above 0.
Result<bool> lacks_column(sqlite::Connection& c, const char* guard) {
  TOVAN_TRY(auto stmt, c.prepare(guard), detail::lift);
  TOVAN_TRY(auto count, stmt->scalar<std::int32_t>(), detail::lift);
  return count <= 0;
}

// A database without the schema_version table counts as version 0, and so does one whose table is
// empty, because MAX over no rows is NULL. Migration then starts at step 1.
Result<std::int32_t> get_schema_version(sqlite::Connection& c) {
  TOVAN_TRY(auto exists_stmt, c.prepare(sql::table_exists), detail::lift);
  TOVAN_TRY(bool exists, exists_stmt->scalar<bool>(), detail::lift);
  if (!exists) {
    return 0;
  }
  TOVAN_TRY(auto stmt, c.prepare("SELECT MAX(version) FROM schema_version"), detail::lift);
  TOVAN_TRY(auto version, stmt->scalar<std::optional<std::int32_t>>(), detail::lift);
  return version.value_or(0);
}

// Adds a row instead of changing one, so the table lists each step taken and get_schema_version
// has to ask for the highest: rows 1, 2 and 3 give 3.
Result<void> set_schema_version(sqlite::Connection& c, std::int32_t version) {
  TOVAN_TRY(auto stmt, c.prepare("INSERT INTO schema_version (version) VALUES (?)"), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, version), detail::lift);
  TOVAN_TRY_VOID(stmt->execute(), detail::lift);
  return {};
}

}  // namespace

// Runs a single step without recording it or opening a transaction; run_migrations does both. The
// ALTER statements of steps 2 to 8 have no guard, so a second run would fail on a duplicate
// column. Those of steps 10 and 12 to 15 look for the column first.
Result<void> SessionStorage::apply_migration(sqlite::Connection& c, std::int32_t version) {
  switch (version) {
    case 1:
      return run(c, sql::create_schema_version);
    case 2:
      return run(c, "ALTER TABLE sessions ADD COLUMN user_recipe_values_json TEXT");
    case 3:
      return run(c, "ALTER TABLE messages ADD COLUMN metadata_json TEXT");
    case 4:
      TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN name TEXT DEFAULT ''"), detail::lift);
      return run(c, "ALTER TABLE sessions ADD COLUMN user_set_name BOOLEAN DEFAULT FALSE");
    case 5:
      // SQLite adds a NOT NULL column to a table with rows only if the default is not NULL; the
      // existing sessions all read as 'user' afterwards. The same holds for the column of step 8.
      TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN session_type TEXT NOT NULL DEFAULT 'user'"), detail::lift);
      return run(c, "CREATE INDEX idx_sessions_type ON sessions(session_type)");
    case 6:
      TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN provider_name TEXT"), detail::lift);
      return run(c, "ALTER TABLE sessions ADD COLUMN model_config_json TEXT");
    case 7:
      TOVAN_TRY_VOID(run(c, "ALTER TABLE messages ADD COLUMN message_id TEXT"), detail::lift);
      // Rows stored before this column existed get an id from their session and row id: row 42 of
      // session s1 becomes msg_s1_42. The index follows once the values are in place.
      TOVAN_TRY_VOID(run(c, "UPDATE messages SET message_id = 'msg_' || session_id || '_' || id"), detail::lift);
      return run(c, "CREATE INDEX idx_messages_message_id ON messages(message_id)");
    case 8:
      return run(c, "ALTER TABLE sessions ADD COLUMN tovan_mode TEXT NOT NULL DEFAULT 'auto'");
    case 9:
      // Relies on the name columns of step 4 and the type of step 5. Sessions whose name was set
      // by the user keep their type even if the name matches.
      return run(c,
                 "UPDATE sessions SET session_type = 'acp' WHERE session_type = 'user' AND name = 'ACP Session' "
                 "AND user_set_name = FALSE");
    case 10: {
      // ALTER TABLE has no IF NOT EXISTS form in SQLite, so the column needs this query, while the
      // index statements below carry the check themselves and run in either case.
      TOVAN_TRY(bool lacks, lacks_column(c, "SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = 'thread_id'"), detail::lift);
      if (lacks) {
        TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN thread_id TEXT"), detail::lift);
      }
      TOVAN_TRY_VOID(run(c, "CREATE INDEX IF NOT EXISTS idx_sessions_thread ON sessions(thread_id)"), detail::lift);
      TOVAN_TRY_VOID(run(c, sql::create_threads), detail::lift);
      TOVAN_TRY_VOID(run(c, sql::create_thread_messages), detail::lift);
      TOVAN_TRY_VOID(run(c, "CREATE INDEX IF NOT EXISTS idx_thread_messages_thread ON thread_messages(thread_id)"), detail::lift);
      return run(c, "CREATE INDEX IF NOT EXISTS idx_thread_messages_message_id ON thread_messages(message_id)");
    }
    case 11:
      return ensure_inventory_schema(c);
    case 12: {
      // The two columns are tested separately, so a table that already has one of them still gets
      // the other.
      TOVAN_TRY(bool no_archive, lacks_column(c, "SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = 'archived_at'"), detail::lift);
      if (no_archive) {
        TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN archived_at TIMESTAMP"), detail::lift);
      }
      TOVAN_TRY(bool no_project, lacks_column(c, "SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = 'project_id'"), detail::lift);
      if (no_project) {
        TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN project_id TEXT"), detail::lift);
      }
      return {};
    }
    case 13: {
      TOVAN_TRY(bool lacks, lacks_column(c, "SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = 'accumulated_cost'"), detail::lift);
      if (lacks) {
        TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN accumulated_cost REAL"), detail::lift);
      }
      return {};
    }
    case 14: {
      for (const char* column : {"cache_read_tokens", "cache_write_tokens", "accumulated_cache_read_tokens",
                                 "accumulated_cache_write_tokens"}) {
        // Here the column name is a value and can be bound. In ALTER TABLE it is an identifier,
        // which SQLite does not take as a parameter, so it is formatted into the text there.
        TOVAN_TRY(auto guard, c.prepare("SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = ?"), detail::lift);
        TOVAN_TRY_VOID(guard->bind(1, column), detail::lift);
        TOVAN_TRY(auto count, guard->scalar<std::int32_t>(), detail::lift);
        if (count <= 0) {
          // The column names are this list's own constants.
          TOVAN_TRY_VOID(run(c, fmt::format("ALTER TABLE sessions ADD COLUMN {} INTEGER", column).c_str()), detail::lift);
        }
      }
      return {};
    }
    case 15: {
      TOVAN_TRY(bool lacks, lacks_column(c, "SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = 'parent_session_id'"), detail::lift);
      if (lacks) {
        TOVAN_TRY_VOID(run(c, "ALTER TABLE sessions ADD COLUMN parent_session_id TEXT"), detail::lift);
        TOVAN_TRY_VOID(run(c, "CREATE INDEX IF NOT EXISTS idx_sessions_parent ON sessions(parent_session_id)"), detail::lift);
      }
      TOVAN_TRY_VOID(run(c, sql::create_usage_ledger), detail::lift);
      return run(c, "CREATE INDEX IF NOT EXISTS idx_usage_ledger_session ON usage_ledger(session_id)");
    }
    case 16:
      // Within a session the entries lie in time order, so the latest time that append_message
      // asks for can be read from the end of them. The id orders rows with equal times, which
      // appends can produce.
      return run(c,
                 "CREATE INDEX IF NOT EXISTS idx_messages_session_created ON messages(session_id, created_timestamp, "
                 "id)");
    default:
      // Reached when CURRENT_SCHEMA_VERSION is raised without a case for it here; the error stops
      // run_migrations before its commit.
      return fail(fmt::format("Unknown migration version: {}", version));
  }
}

Result<void> SessionStorage::run_migrations(sqlite::ConnectionPool& pool) {
  TOVAN_TRY(auto conn, pool.acquire(), detail::lift);
  TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN IMMEDIATE"), detail::lift);
  // Read only after the immediate transaction holds the write lock, so two processes opening the
  // same file cannot both see the old version and apply the same step.
  TOVAN_TRY(auto current, get_schema_version(*conn), detail::lift);
  // A database at this version or a newer one is left as it is.
  if (current < CURRENT_SCHEMA_VERSION) {
    log(LogLevel::info, fmt::format("Running database migrations from v{} to v{}...", current, CURRENT_SCHEMA_VERSION));
    // From version 14 to a current version of 16, steps 15 and 16 run.
    for (std::int32_t v = current + 1; v <= CURRENT_SCHEMA_VERSION; ++v) {
      log(LogLevel::info, fmt::format("  Applying migration v{}...", v));
      TOVAN_TRY_VOID(apply_migration(*conn, v), detail::lift);
      // Comes after the step because, starting from version 0, the table it writes to exists only
      // once step 1 has run.
      TOVAN_TRY_VOID(set_schema_version(*conn, v), detail::lift);
      log(LogLevel::info, fmt::format("  \u2713 Migration v{} complete", v));
    }
    log(LogLevel::info, "All migrations complete");
  }
  // An error in a step returns before this line, so neither the earlier steps nor their version
  // rows are committed.
  TOVAN_TRY_VOID(tx.commit(), detail::lift);
  return {};
}

}  // namespace tovan::session
