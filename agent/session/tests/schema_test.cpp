/*
 * Checks how a store creates its database: when the file appears, which tables, columns and
 * indexes it gets, and what happens when creation fails or several threads ask at once. Building a
 * store only makes the folder; the first call that needs the database, such as pool() or
 * create_session, opens the file and sets up the schema. A failure is returned to that caller and
 * not remembered, so a later call on the same store tries again. Results are mostly read back with
 * plain SQL through the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store_fixture.hpp"

namespace tovan::session::testing {
namespace {

// Describes a table as one line, with name, type, not-null flag, default and primary key position
// for each column, and '-' where there is no default. So "id TEXT 0 - 1" is a text column without
// a NOT NULL constraint or default that is first in the primary key. The notnull column is quoted
// because NOTNULL is also an SQL operator.
std::string columns(StoreTest& t, const std::string& table) {
  return t.query("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || COALESCE(dflt_value, '-') "
                 "|| ' ' || pk, ', ') FROM pragma_table_info('" + table + "')");
}

using SchemaTest = StoreTest;

TEST_F(SchemaTest, BuildingAStoreOpensNoDatabaseAndGivesItItsOwnRequestRegistry) {
  auto a = open_store();
  auto b = open_store();
  EXPECT_TRUE(std::filesystem::is_directory(session_dir()));
  // The folder exists but the file does not, since neither store has needed the database yet.
  EXPECT_FALSE(std::filesystem::exists(db_path()));
  ASSERT_TRUE(a->action_required() && b->action_required());
  EXPECT_NE(a->action_required(), b->action_required());
}

TEST_F(SchemaTest, FreshDatabaseHasTheCurrentSchema) {
  EXPECT_FALSE(std::filesystem::exists(db_path()));
  ASSERT_TRUE(store().pool());
  EXPECT_EQ(query("SELECT MAX(version) FROM schema_version"), "16");
  // A new database gets a single version row holding 16, not one row for each earlier version.
  EXPECT_EQ(query("SELECT COUNT(*) FROM schema_version"), "1");
  EXPECT_EQ(columns(*this, "sessions"),
            "id TEXT 0 - 1, name TEXT 1 '' 0, description TEXT 1 '' 0, user_set_name BOOLEAN 0 FALSE 0, "
            "session_type TEXT 1 'user' 0, working_dir TEXT 1 - 0, created_at TIMESTAMP 0 CURRENT_TIMESTAMP 0, "
            "updated_at TIMESTAMP 0 CURRENT_TIMESTAMP 0, extension_data TEXT 0 '{}' 0, total_tokens INTEGER 0 - 0, "
            "input_tokens INTEGER 0 - 0, output_tokens INTEGER 0 - 0, cache_read_tokens INTEGER 0 - 0, "
            "cache_write_tokens INTEGER 0 - 0, accumulated_total_tokens INTEGER 0 - 0, "
            "accumulated_input_tokens INTEGER 0 - 0, accumulated_output_tokens INTEGER 0 - 0, "
            "accumulated_cache_read_tokens INTEGER 0 - 0, accumulated_cache_write_tokens INTEGER 0 - 0, "
            "accumulated_cost REAL 0 - 0, schedule_id TEXT 0 - 0, recipe_json TEXT 0 - 0, "
            "user_recipe_values_json TEXT 0 - 0, provider_name TEXT 0 - 0, model_config_json TEXT 0 - 0, "
            "tovan_mode TEXT 1 'auto' 0, archived_at TIMESTAMP 0 - 0, project_id TEXT 0 - 0, "
            "parent_session_id TEXT 0 - 0");
  EXPECT_EQ(columns(*this, "messages"),
            "id INTEGER 0 - 1, message_id TEXT 0 - 0, session_id TEXT 1 - 0, role TEXT 1 - 0, "
            "content_json TEXT 1 - 0, created_timestamp INTEGER 1 - 0, timestamp TIMESTAMP 0 CURRENT_TIMESTAMP 0, "
            "tokens INTEGER 0 - 0, metadata_json TEXT 0 - 0");
  EXPECT_EQ(columns(*this, "usage_ledger"),
            "id INTEGER 0 - 1, session_id TEXT 1 - 0, created_timestamp INTEGER 1 - 0, model TEXT 0 - 0, "
            "input_tokens INTEGER 0 - 0, output_tokens INTEGER 0 - 0, total_tokens INTEGER 0 - 0, "
            "cache_read_tokens INTEGER 0 - 0, cache_write_tokens INTEGER 0 - 0, cost REAL 0 - 0, "
            "cost_source TEXT 0 - 0, is_compaction INTEGER 0 0 0");
  // The name filter leaves out the indexes SQLite makes by itself for keys. Sorting happens in the
  // inner query because group_concat joins rows in the order it receives them.
  EXPECT_EQ(query("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND "
                  "name LIKE 'idx_%' ORDER BY name)"),
            "idx_messages_message_id idx_messages_session idx_messages_session_created idx_messages_timestamp "
            "idx_provider_inventory_provider_id idx_sessions_parent idx_sessions_type idx_sessions_updated "
            "idx_usage_ledger_session");
  // SQLite adds sqlite_sequence itself once a table uses AUTOINCREMENT, which the row number test
  // below depends on.
  EXPECT_EQ(query("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = 'table' "
                  "ORDER BY name)"),
            "messages provider_inventory_entries provider_inventory_models schema_version sessions "
            "sqlite_sequence usage_ledger");
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(SchemaTest, TablesWithoutVersionTableAreKeptAndVersioned) {
  // This database has tables but no schema_version. The extra column odd and its row would vanish
  // if setup dropped and rebuilt the table instead of keeping it.
  exec("CREATE TABLE sessions (id TEXT PRIMARY KEY, session_type TEXT, updated_at TEXT, parent_session_id TEXT, "
       "odd TEXT); INSERT INTO sessions (id, odd) VALUES ('x', 'kept'); CREATE TABLE notes (t TEXT);");
  ASSERT_TRUE(store().pool());
  EXPECT_EQ(query("SELECT odd FROM sessions"), "kept");
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE name = 'notes'"), "1");
  EXPECT_EQ(query("SELECT MAX(version) FROM schema_version"), "16");
}

TEST_F(SchemaTest, ReferencesAndRowNumbers) {
  auto a = make_session();
  auto b = make_session();
  ASSERT_TRUE(store().add_message(a.id, text_message("one", 100)));
  ASSERT_TRUE(store().add_message(a.id, text_message("two", 101)));
  // No message for a missing session, no deletion of a session that has messages.
  auto orphan = store().add_message("nope", text_message("x", 1));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
  // SQLite enforces foreign keys per connection, so this also shows that the fixture's raw
  // connection has them switched on.
  auto del = raw().execute_batch("DELETE FROM sessions WHERE id = '" + a.id + "'");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message, "FOREIGN KEY constraint failed");
  // Ledger rows go with their session.
  ASSERT_TRUE(store().add_usage(b.id, std::nullopt, conversation::Usage{}, std::string("m"), UsageEntry{.input_tokens = 3}));
  // Session b has ledger rows but no messages, so nothing blocks the deletion and the ledger rows
  // are removed along with it.
  exec("DELETE FROM sessions WHERE id = '" + b.id + "'");
  EXPECT_EQ(query("SELECT COUNT(*) FROM usage_ledger"), "0");
  // Row numbers are never reused.
  exec("DELETE FROM messages WHERE id = 2");
  // Rows 1 and 2 were written and 2 was deleted. Without AUTOINCREMENT SQLite would take the
  // highest remaining number plus one and give out 2 again; the rejected orphan message used up no
  // number either.
  ASSERT_TRUE(store().add_message(a.id, text_message("three", 102)));
  EXPECT_EQ(query("SELECT MAX(id) FROM messages"), "3");
}

TEST_F(SchemaTest, FailedInitialisationIsTriedAgain) {
  std::filesystem::create_directories(session_dir());
  // 4096 letters x do not form an SQLite header, so opening the database fails on each attempt
  // until the file is removed.
  std::ofstream(db_path()) << std::string(4096, 'x');
  for (int i = 0; i < 2; ++i) {
    auto r = store().create_session("/w", "n", session_record::SessionType::User, provider::TovanMode::Auto);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "file is not a database: " + db_path().string());
  }
  std::filesystem::remove(db_path());
  auto r = store().create_session("/w", "n", session_record::SessionType::User, provider::TovanMode::Auto);
  ASSERT_TRUE(r) << r.error().message;
}

TEST_F(SchemaTest, ConcurrentFirstQueriesInitialiseOnce) {
  std::atomic<int> inventory_runs{0};
  StorageOptions options;
  // The pause holds the first initialisation open long enough for other threads to arrive while it
  // runs, and the counter shows whether one of them started a second. The hook refers to
  // inventory_runs, which is declared before the store and so outlives it.
  options.inventory_schema = [&](sqlite::Connection&) -> sqlite::Result<void> {
    ++inventory_runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
  };
  auto s = open_store(options);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&] {
      if (s->create_session("/w", "", session_record::SessionType::User, provider::TovanMode::Auto)) {
        ++ok;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok.load(), 20);
  EXPECT_EQ(inventory_runs.load(), 1);
  // All 20 sessions are stored under different ids, so creating them at the same time causes no
  // clash.
  EXPECT_EQ(query("SELECT COUNT(DISTINCT id) FROM sessions"), "20");
}

TEST_F(SchemaTest, FailedCreationLeavesNothingAndIsRetried) {
  int calls = 0;
  StorageOptions options;
  options.inventory_schema = [&](sqlite::Connection&) -> sqlite::Result<void> {
    // Only the first call fails, so the second pool() on the same store can succeed if setup
    // really runs again.
    if (++calls == 1) {
      return sqlite::fail(sqlite::ErrorKind::database, "disk I/O error");
    }
    return {};
  };
  auto s = open_store(options);
  auto first = s->pool();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "disk I/O error");
  // Creation is all or nothing: after the failure no table is left, not even the version table, so
  // the retry starts from an empty database.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "0");
  ASSERT_TRUE(s->pool());
  EXPECT_EQ(query("SELECT MAX(version) FROM schema_version"), "16");
}

}  // namespace
}  // namespace tovan::session::testing
