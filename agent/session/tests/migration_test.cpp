/*
 * Checks that opening a store brings an older database up to version 16 one step at a time. Most
 * tests load a SQL dump of an old schema, bend it to the case at hand and then use the store,
 * whose first opening runs the steps, so the dump has to be in place before that. The recorded
 * versions, the schema tables and the log lines show what ran. A failing step takes the earlier
 * steps of the same run back with it.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace tovan::session::testing {
namespace {

class MigrationTest : public StoreTest {
protected:
  void load_fixture(const std::string& name) {
    exec(read_file(std::filesystem::path(SESSION_FIXTURES_DIR) / name));
  }
  // The inner SELECT sorts the versions before they are joined, so the text does not depend on the
  // order in which they were recorded.
  std::string versions() { return query("SELECT group_concat(version, ',') FROM (SELECT version FROM schema_version ORDER BY version)"); }
  // Columns come in table order, and ALTER TABLE appends at the end, so the comparisons also pin
  // the order in which the steps add them.
  std::string session_columns() { return query("SELECT group_concat(name, ',') FROM pragma_table_info('sessions')"); }
  bool has(const std::string& type, const std::string& name) {
    return query("SELECT COUNT(*) FROM sqlite_master WHERE type = '" + type + "' AND name = '" + name + "'") == "1";
  }
  // Builds the full log of a successful run: one opening line, two lines for each step after from,
  // and one closing line. From 15 that is four lines, with v16 as the single step.
  std::vector<std::string> expected_log(int from) {
    std::vector<std::string> lines{"Running database migrations from v" + std::to_string(from) + " to v16..."};
    for (int v = from + 1; v <= 16; ++v) {
      lines.push_back("  Applying migration v" + std::to_string(v) + "...");
      lines.push_back("  \u2713 Migration v" + std::to_string(v) + " complete");
    }
    lines.push_back("All migrations complete");
    return lines;
  }
};

TEST_F(MigrationTest, FromTheFirstVersionToTheCurrentOne) {
  load_fixture("v1.sql");
  ASSERT_TRUE(store().pool());
  EXPECT_EQ(versions(), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  EXPECT_EQ(log_lines(), expected_log(1));
  EXPECT_EQ(session_columns(),
            "id,description,working_dir,created_at,updated_at,extension_data,total_tokens,input_tokens,"
            "output_tokens,accumulated_total_tokens,accumulated_input_tokens,accumulated_output_tokens,schedule_id,"
            "recipe_json,user_recipe_values_json,name,user_set_name,session_type,provider_name,model_config_json,"
            "tovan_mode,thread_id,archived_at,project_id,accumulated_cost,cache_read_tokens,cache_write_tokens,"
            "accumulated_cache_read_tokens,accumulated_cache_write_tokens,parent_session_id");
  for (const char* index : {"idx_sessions_type", "idx_messages_message_id", "idx_sessions_thread",
                            "idx_thread_messages_thread", "idx_thread_messages_message_id", "idx_sessions_parent",
                            "idx_usage_ledger_session", "idx_messages_session_created",
                            "idx_provider_inventory_provider_id"}) {
    EXPECT_TRUE(has("index", index)) << index;
  }
  for (const char* table : {"threads", "thread_messages", "usage_ledger", "provider_inventory_entries"}) {
    EXPECT_TRUE(has("table", table)) << table;
  }
  EXPECT_EQ(query("SELECT group_concat(message_id, ' ') FROM messages"), "msg_20250101_1_1 msg_20250101_1_2");
  // The old rows read as sessions: the description stands in for the missing name.
  auto old = store().get_session("20250101_1", true);
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_EQ(old->name, "Old chat");
  EXPECT_EQ(old->usage.input_tokens, 12);
  ASSERT_EQ(old->conversation->size(), 2u);
  EXPECT_EQ(old->conversation->at(0).id, "msg_20250101_1_1");
  EXPECT_EQ(old->message_count, 2);
  // Creating a session shows that the upgraded tables also take new writes, not just reads of old
  // rows.
  auto created = store().create_session("/w", "new", session_record::SessionType::User, provider::TovanMode::Chat);
  ASSERT_TRUE(created) << created.error().message;
}

TEST_F(MigrationTest, CurrentOrNewerVersionIsLeftAlone) {
  for (int version : {16, 17}) {
    SCOPED_TRACE(version);
    // Both versions run in one test body, so the fixture is set up again by hand and the store,
    // connection and log of the previous round are dropped.
    SetUp();
    store_.reset();
    raw_.reset();
    logs_.clear();
    // This opening creates the current schema; the second one below is the one under test.
    ASSERT_TRUE(open_store()->pool());
    // Version 17 is above the highest step, and the store must open such a database without
    // changing its versions.
    if (version == 17) {
      exec("INSERT INTO schema_version (version) VALUES (17)");
    }
    const auto before = versions();
    ASSERT_TRUE(open_store()->pool());
    EXPECT_EQ(versions(), before);
    EXPECT_TRUE(log_lines().empty());
  }
}

TEST_F(MigrationTest, FromFifteenOnlyTheLastStepRuns) {
  ASSERT_TRUE(open_store()->pool());
  // Dropping the index undoes what step 16 creates; were it left in place, the check at the end
  // would pass even if the step did nothing. The versions before 15 are not filled in again.
  exec("DROP INDEX idx_messages_session_created; DELETE FROM schema_version; "
       "INSERT INTO schema_version (version) VALUES (15)");
  ASSERT_TRUE(open_store()->pool());
  EXPECT_EQ(log_lines(), expected_log(15));
  EXPECT_EQ(versions(), "15,16");
  EXPECT_TRUE(has("index", "idx_messages_session_created"));
}

TEST_F(MigrationTest, StepNineMarksOnlyUnnamedAcpSessions) {
  load_fixture("v9.sql");
  // Without its row for 9 the dump counts as version 8, so step 9 runs on the sessions in it.
  exec("DELETE FROM schema_version WHERE version = 9");
  ASSERT_TRUE(store().pool());
  EXPECT_EQ(query("SELECT group_concat(id || '=' || session_type, ' ') FROM (SELECT * FROM sessions ORDER BY id)"),
            "acp_auto=acp acp_named=user other=user");
}

TEST_F(MigrationTest, GuardedStepsMeetTheirColumnsPresent) {
  load_fixture("v9.sql");
  // These columns are ones that later steps would add. SQLite refuses a duplicate column, so those
  // steps have to look before they add.
  exec("ALTER TABLE sessions ADD COLUMN thread_id TEXT; ALTER TABLE sessions ADD COLUMN cache_read_tokens INTEGER; "
       "ALTER TABLE sessions ADD COLUMN parent_session_id TEXT;");
  ASSERT_TRUE(store().pool());
  EXPECT_EQ(versions(), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
  // Step 10 still creates its index and tables; step 15 skips its index with the column.
  EXPECT_TRUE(has("index", "idx_sessions_thread"));
  EXPECT_TRUE(has("table", "thread_messages"));
  EXPECT_FALSE(has("index", "idx_sessions_parent"));
  EXPECT_TRUE(has("table", "usage_ledger"));
  // The three columns added by hand keep their earlier places, ahead of archived_at. The other
  // cache columns are still added although cache_read_tokens was already there.
  EXPECT_EQ(session_columns(),
            "id,description,working_dir,created_at,updated_at,extension_data,total_tokens,input_tokens,"
            "output_tokens,accumulated_total_tokens,accumulated_input_tokens,accumulated_output_tokens,schedule_id,"
            "recipe_json,user_recipe_values_json,name,user_set_name,session_type,provider_name,model_config_json,"
            "tovan_mode,thread_id,cache_read_tokens,parent_session_id,archived_at,project_id,accumulated_cost,"
            "cache_write_tokens,accumulated_cache_read_tokens,accumulated_cache_write_tokens");
  EXPECT_EQ(query("SELECT type FROM pragma_table_info('sessions') WHERE name = 'accumulated_cache_write_tokens'"),
            "INTEGER");
}

TEST_F(MigrationTest, OnlyTheHighestRecordedVersionCounts) {
  load_fixture("v5.sql");
  ASSERT_TRUE(store().pool());
  // The dump's gap at 3 and 4 stays: the run starts from the highest version, 5, and does not go
  // back for missing ones.
  EXPECT_EQ(versions(), "1,2,5,6,7,8,9,10,11,12,13,14,15,16");
  EXPECT_EQ(log_lines().front(), "Running database migrations from v5 to v16...");
}

TEST_F(MigrationTest, EmptyVersionTableStartsAtStepOneAndFailsWhole) {
  load_fixture("v1.sql");
  // With no version recorded the run counts from 0. The column added here makes step 2 fail, after
  // step 1 has succeeded.
  exec("DELETE FROM schema_version; ALTER TABLE sessions ADD COLUMN user_recipe_values_json TEXT;");
  auto r = store().create_session("/w", "", session_record::SessionType::User, provider::TovanMode::Auto);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate column name: user_recipe_values_json");
  // Step 1 was logged as complete, yet its version row is gone too, because the run is rolled back
  // as one. The log lines remain and end with the step that failed.
  EXPECT_EQ(query("SELECT COUNT(*) FROM schema_version"), "0");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Running database migrations from v0 to v16...",
                                                   "  Applying migration v1...", "  \u2713 Migration v1 complete",
                                                   "  Applying migration v2..."}));
}

TEST_F(MigrationTest, FailureRollsBackEveryEarlierStepOfTheRun) {
  load_fixture("v9.sql");
  StorageOptions options;
  // The hook is called during the run, and its error ends the migration after the step that adds
  // the threads table, which gives the rollback something to undo.
  options.inventory_schema = [](sqlite::Connection&) -> sqlite::Result<void> {
    return sqlite::fail(sqlite::ErrorKind::database, "database or disk is full");
  };
  auto s = open_store(options);
  auto r = s->pool();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "database or disk is full");
  EXPECT_EQ(versions(), "1,2,3,4,5,6,7,8,9");
  EXPECT_FALSE(has("table", "threads"));
  EXPECT_FALSE(has("index", "idx_sessions_thread"));
  // SQLite rolls back schema changes with the transaction, so the added column disappears along
  // with the tables and indexes.
  EXPECT_EQ(query("SELECT COUNT(*) FROM pragma_table_info('sessions') WHERE name = 'thread_id'"), "0");
  // A working store migrates the same database afterwards.
  ASSERT_TRUE(open_store()->pool());
  EXPECT_EQ(query("SELECT MAX(version) FROM schema_version"), "16");
}

TEST_F(MigrationTest, NegativeVersionFailsOnStepZero) {
  load_fixture("v1.sql");
  // The next step is the recorded version plus one, which is 0 here, and no such step exists. The
  // run fails before changing anything, and the -1 stays.
  exec("DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (-1)");
  auto r = store().pool();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unknown migration version: 0");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Running database migrations from v-1 to v16...",
                                                   "  Applying migration v0..."}));
  EXPECT_EQ(versions(), "-1");
}

}  // namespace
}  // namespace tovan::session::testing
