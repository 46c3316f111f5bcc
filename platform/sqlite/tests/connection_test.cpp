#include "tovan/sqlite/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "tovan/os/temp_file.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::sqlite {
namespace {

class ConnectionTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto f = os::TempFolder::create();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use folder_
    // without checking it.
    ASSERT_TRUE(f);
    folder_.emplace(std::move(*f));
  }
  std::filesystem::path db_path() const { return folder_->path() / "t.db"; }
  // Counts a failed open as a test failure, so tests that expect an error call Connection::open
  // themselves.
  std::unique_ptr<Connection> open(OpenOptions o = {}) {
    auto c = Connection::open(db_path(), o);
    EXPECT_TRUE(c) << c.error().message;
    return std::move(*c);
  }
  // Outlives the locals of the test body, so connections held there close before the folder object
  // is destroyed.
  std::optional<os::TempFolder> folder_;
};

TEST_F(ConnectionTest, OpensWithPragmasAndCreatesTheFile) {
  OpenOptions o;
  o.pragmas = {{"journal_mode", "WAL"}, {"foreign_keys", "ON"}};
  auto c = open(o);
  EXPECT_TRUE(std::filesystem::exists(db_path()));
  auto mode = c->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ((*mode)->scalar<std::string>().value(), "wal");
  auto fk = c->prepare("PRAGMA foreign_keys");
  EXPECT_EQ((*fk)->scalar<std::int64_t>().value(), 1);
}

TEST_F(ConnectionTest, MissingFileWithoutCreateFailsWithSqliteText) {
  OpenOptions o;
  o.create_if_missing = false;
  auto c = Connection::open(db_path(), o);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, SQLITE_CANTOPEN);
  EXPECT_EQ(c.error().message, "unable to open database file: " + db_path().string());
}

TEST_F(ConnectionTest, NotADatabaseFailsOnFirstPragma) {
  std::ofstream(db_path()) << "this is not a database file, just some text that is long enough";
  OpenOptions o;
  o.pragmas = {{"journal_mode", "WAL"}};
  auto c = Connection::open(db_path(), o);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, SQLITE_NOTADB);
  EXPECT_EQ(c.error().message, "file is not a database: " + db_path().string());
}

TEST_F(ConnectionTest, BindsAndReadsWithTypeChecks) {
  auto c = open();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)"));
  auto ins = c->prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
  ASSERT_TRUE(ins);
  // 3000000000 is above the 32-bit maximum of 2147483647, so the same column must read as int64
  // and fail as int32 below.
  ASSERT_TRUE((*ins)->bind_all(std::int64_t{3000000000}, 1.5, std::string("héllo"), null));
  ASSERT_EQ((*ins)->execute().value(), 1);

  auto sel = c->prepare("SELECT i, r, s, n, 'x' || i AS joined FROM t");
  ASSERT_TRUE(sel);
  ASSERT_TRUE((*sel)->step().value());
  const auto row = (*sel)->row();
  EXPECT_EQ(row.get<std::int64_t>("i").value(), 3000000000);
  EXPECT_EQ(row.get<std::int32_t>("i").error().kind, ErrorKind::column_decode);
  EXPECT_EQ(row.get<double>("r").value(), 1.5);
  EXPECT_EQ(row.get<std::string>("s").value(), "héllo");
  // NULL is a value only for an optional target; the plain string read of the same column is a
  // decode error.
  EXPECT_EQ(row.get<std::optional<std::string>>("n").value(), std::nullopt);
  EXPECT_EQ(row.get<std::string>("n").error().kind, ErrorKind::column_decode);
  // A text column is not an integer and a real is not read as an integer.
  EXPECT_EQ(row.get<std::int64_t>("s").error().kind, ErrorKind::column_decode);
  EXPECT_EQ(row.get<std::int64_t>("r").error().kind, ErrorKind::column_decode);
  auto missing = row.get<std::string>("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::column_not_found);
  EXPECT_NE(missing.error().message.find("nope"), std::string::npos);
  EXPECT_EQ(row.get<std::string>("joined").value(), "x3000000000");
  // A view reads the same text in SQLite's buffer, with the same checks.
  EXPECT_EQ(row.get<std::string_view>("s").value(), "héllo");
  EXPECT_EQ(row.get<std::optional<std::string_view>>("n").value(), std::nullopt);
  EXPECT_EQ(row.get<std::optional<std::string_view>>("s").value(), "héllo");
  EXPECT_EQ(row.get<std::string_view>("n").error().kind, ErrorKind::column_decode);
  EXPECT_EQ(row.get<std::string_view>("i").error().kind, ErrorKind::column_decode);
}

// A text bound in place is read when the statement runs, from the caller's buffer.
TEST_F(ConnectionTest, ATextBoundInPlaceIsReadWhereItLies) {
  auto c = open();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t (s TEXT)"));
  std::string text(100000, 'a');
  {
    auto ins = c->prepare("INSERT INTO t VALUES (?)");
    ASSERT_TRUE(ins);
    ASSERT_TRUE((*ins)->bind_in_place(1, text));
    // Same length in and out, so the buffer stays where it is. The stored row starts with "abc"
    // only if the statement reads this buffer at execute; a copy taken at bind would have stored
    // 100000 times 'a'.
    text.replace(0, 3, "abc");
    ASSERT_EQ((*ins)->execute().value(), 1);
  }
  auto sel = c->prepare("SELECT s FROM t");
  ASSERT_TRUE((*sel)->step().value());
  EXPECT_EQ((*sel)->row().get<std::string_view>(0).value(), text);
}

TEST_F(ConnectionTest, InvalidUtf8TextIsAColumnError) {
  auto c = open();
  // The byte 0xFF cannot occur in UTF-8, and SQLite's cast from blob to text does not check the
  // bytes, so the check has to happen in the read.
  auto sel = c->prepare("SELECT CAST(x'ff' AS TEXT)");
  ASSERT_TRUE((*sel)->step().value());
  EXPECT_EQ((*sel)->row().get<std::string>(0).error().kind, ErrorKind::column_decode);
  EXPECT_EQ((*sel)->row().get<std::string_view>(0).error().kind, ErrorKind::column_decode);
}

TEST_F(ConnectionTest, StatementCacheReusesAndEvicts) {
  OpenOptions o;
  o.statement_cache_capacity = 2;
  auto c = open(o);
  for (int i = 0; i < 3; ++i) {
    auto s = c->prepare("SELECT 1");
    ASSERT_EQ((*s)->scalar<std::int64_t>().value(), 1);
  }
  // Three rounds with one SQL text leave one entry. The two further texts make three candidates
  // for two places, so one is dropped and the count ends at 2.
  EXPECT_EQ(c->cached_statement_count(), 1u);
  { auto s = c->prepare("SELECT 2"); }
  { auto s = c->prepare("SELECT 3"); }
  EXPECT_EQ(c->cached_statement_count(), 2u);
  // A statement handed back is reset: its bindings are cleared.
  { auto s = c->prepare("SELECT ?"); ASSERT_TRUE((*s)->bind(1, std::int64_t{7})); }
  // An unbound parameter reads as NULL, so nullopt here shows that the 7 bound before did not
  // survive in the cached statement.
  auto s = c->prepare("SELECT ?");
  EXPECT_EQ((*s)->scalar<std::optional<std::int64_t>>().value(), std::nullopt);
}

TEST_F(ConnectionTest, SyntaxErrorPassesSqliteTextThrough) {
  auto c = open();
  auto s = c->prepare("SELEC 1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "near \"SELEC\": syntax error");
}

TEST_F(ConnectionTest, TransactionRollsBackWhenDropped) {
  auto c = open();
  ASSERT_TRUE(c->execute_batch("CREATE TABLE t (v INTEGER)"));
  {
    auto tx = Transaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->execute_batch("INSERT INTO t VALUES (1)"));
  }
  // The scope ended without a commit, so the destructor has rolled back and the next begin starts
  // a real transaction, not a savepoint.
  EXPECT_FALSE(c->in_transaction());
  {
    auto tx = Transaction::begin(*c);
    ASSERT_TRUE(c->execute_batch("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // A surviving first insert would give "1,2".
  auto s = c->prepare("SELECT group_concat(v) FROM t");
  EXPECT_EQ((*s)->scalar<std::string>().value(), "2");
}

TEST_F(ConnectionTest, ImmediateTransactionWaitsThenReportsBusy) {
  OpenOptions o;
  o.pragmas = {{"journal_mode", "WAL"}};
  o.busy_timeout = std::chrono::milliseconds(100);
  auto a = open(o);
  auto b = open(o);
  auto held = Transaction::begin(*a);
  ASSERT_TRUE(held);
  const auto start = std::chrono::steady_clock::now();
  // Fails already at begin because the default begin statement asks for the write lock, which the
  // first connection holds; a deferred BEGIN would succeed here and meet the lock only at its
  // first write.
  auto second = Transaction::begin(*b);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_busy());
  EXPECT_EQ(second.error().message, "database is locked");
  // The busy timeout is 100 ms; the bound of 90 leaves room for timer rounding and still rules out
  // an immediate refusal.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

// Closing the last connection checkpoints the log into the database either way; only
// whether the log file stays behind differs.
TEST_F(ConnectionTest, PersistWalKeepsTheLogFileButCheckpointsOnClose) {
  // The order matters: the round without persistence deletes its log on close, so the second round
  // starts with no old log beside the new database.
  for (const bool persist : {false, true}) {
    SCOPED_TRACE(persist);
    std::filesystem::remove(db_path());
    OpenOptions o;
    o.pragmas = {{"journal_mode", "WAL"}};
    o.persist_wal = persist;
    {
      auto c = open(o);
      ASSERT_TRUE(c->execute_batch("CREATE TABLE IF NOT EXISTS t(v); DELETE FROM t; INSERT INTO t VALUES (7)"));
      EXPECT_TRUE(std::filesystem::exists(db_path().string() + "-wal"));
    }
    EXPECT_EQ(std::filesystem::exists(db_path().string() + "-wal"), persist);

    // The database file alone holds the row.
    const auto copy = folder_->path() / "copy.db";
    // The copy has another name and no log beside it, so a 7 read from it was checkpointed. The
    // second round finds the first one's copy in place, hence the overwrite.
    std::filesystem::copy_file(db_path(), copy, std::filesystem::copy_options::overwrite_existing);
    auto c = Connection::open(copy, OpenOptions{});
    ASSERT_TRUE(c);
    auto s = (*c)->prepare("SELECT group_concat(v) FROM t");
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->scalar<std::string>().value(), "7");
  }
}

}  // namespace
}  // namespace tovan::sqlite

namespace tovan::sqlite {
namespace {

// Processes that start together on a database nobody has made yet (parallel children of
// one command) each get it in WAL mode; none is refused as locked.
TEST(ConnectionOpen, ProcessesOpeningANewDatabaseTogetherAllGetIt) {
  auto folder = os::TempFolder::create();
  ASSERT_TRUE(folder);
  // Each round uses a new file name, since only the first opening of a database races to create it
  // and switch it to WAL.
  for (int round = 0; round < 8; ++round) {
    const auto path = folder->path() / ("db" + std::to_string(round) + ".sqlite");
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        OpenOptions o;
        o.busy_timeout = std::chrono::milliseconds(10'000);
        o.pragmas = {{"journal_mode", "WAL"}, {"foreign_keys", "ON"}};
        auto c = Connection::open(path, o);
        bool ok = c && (*c)->execute_batch("CREATE TABLE IF NOT EXISTS t (x INTEGER)").has_value();
        // Leaves without running destructors or exit handlers, so the child does not tear down the
        // folder object and test state it inherited from the parent.
        std::_Exit(ok ? 0 : 1);
      }
      children.push_back(pid);
    }
    // Waits only after all six children have started; waiting in the loop above would run them one
    // after another, with no contention.
    for (const pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // The exit status means something only after a normal exit, so WIFEXITED comes first and a
      // child killed by a signal counts as a failure.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace tovan::sqlite

namespace tovan::sqlite {
namespace {

// A stamp stays while nothing changes and moves with a row changed through the same
// connection, a commit of another one, and a commit of another process; two connections
// never share one.
TEST_F(ConnectionTest, ChangeStampMovesWithEveryChangeOfTheContent) {
  OpenOptions o;
  o.pragmas = {{"journal_mode", "WAL"}};
  auto reader = open(o);
  auto writer = open(o);
  ASSERT_TRUE(reader->execute_batch("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1)"));
  auto first = reader->change_stamp();
  ASSERT_TRUE(first) << first.error().message;
  auto again = reader->change_stamp();
  ASSERT_TRUE(again);
  EXPECT_EQ(*first, *again);
  auto other = writer->change_stamp();
  ASSERT_TRUE(other);
  EXPECT_NE(other->connection, first->connection);

  // Takes a new stamp right before each change, so every step is judged by itself and not against
  // the first stamp. The stamps come from the reader, whoever makes the change.
  auto moved = [&](const char* what, auto change) {
    auto before = reader->change_stamp();
    ASSERT_TRUE(before);
    change();
    auto after = reader->change_stamp();
    ASSERT_TRUE(after);
    EXPECT_NE(*before, *after) << what;
  };
  // The steps take the row from 1 to 2, 3 and 4, so each update writes a value the row does not
  // hold yet.
  moved("own update", [&] { ASSERT_TRUE(reader->execute_batch("UPDATE t SET v = 2")); });
  moved("other connection's commit", [&] { ASSERT_TRUE(writer->execute_batch("UPDATE t SET v = 3")); });
  moved("other process's commit", [&] {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child opens its own handle because an SQLite connection must not be carried across a
      // fork.
      sqlite3* db = nullptr;
      const bool ok = sqlite3_open(db_path().c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, "UPDATE t SET v = 4", nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(db);
      // Skips the destructors of the inherited reader, writer and folder, which still belong to
      // the parent.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  });
}

}  // namespace
}  // namespace tovan::sqlite
