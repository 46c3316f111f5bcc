#include "tovan/sqlite/connection_pool.hpp"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <mutex>
#include <thread>
#include <vector>

#include "tovan/base/try.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::sqlite {
namespace {

using namespace std::chrono_literals;

struct PoolFixture : ::testing::Test {
  void SetUp() override {
    auto f = os::TempFolder::create();
    ASSERT_TRUE(f);
    folder.emplace(std::move(*f));
  }
  std::unique_ptr<ConnectionPool> make(PoolOptions p) {
    OpenOptions o;
    o.pragmas = {{"journal_mode", "WAL"}};
    return std::make_unique<ConnectionPool>(folder->path() / "p.db", o, p);
  }
  std::optional<os::TempFolder> folder;
};

TEST_F(PoolFixture, OpensLazilyAndReusesIdleConnections) {
  auto pool = make({});
  EXPECT_EQ(pool->open_connections(), 0u);
  EXPECT_FALSE(std::filesystem::exists(pool->path()));
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    EXPECT_EQ(pool->open_connections(), 1u);
  }
  EXPECT_EQ(pool->idle_connections(), 1u);
  auto again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ(pool->open_connections(), 1u);
}

// try_acquire lends only an idle connection: it opens none, and passes over one that
// is on loan.
TEST_F(PoolFixture, TryAcquireLendsOnlyAnIdleConnection) {
  auto pool = make({});
  EXPECT_FALSE(pool->try_acquire());
  EXPECT_EQ(pool->open_connections(), 0u);
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    EXPECT_FALSE(pool->try_acquire());
    EXPECT_EQ(pool->open_connections(), 1u);
  }
  auto idle = pool->try_acquire();
  ASSERT_TRUE(idle);
  EXPECT_TRUE((*idle)->is_alive());
  EXPECT_EQ(pool->idle_connections(), 0u);
  EXPECT_EQ(pool->open_connections(), 1u);
}

TEST_F(PoolFixture, BoundedAndTimesOut) {
  PoolOptions p;
  p.max_connections = 2;
  p.acquire_timeout = 50ms;
  auto pool = make(p);
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a && b);
  auto c = pool->acquire();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, ErrorKind::pool_timed_out);
}

TEST_F(PoolFixture, WaitersAreServedInArrivalOrder) {
  PoolOptions p;
  p.max_connections = 1;
  auto pool = make(p);
  auto held = pool->acquire();
  ASSERT_TRUE(held);
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto c = pool->acquire();
      ASSERT_TRUE(c);
      std::lock_guard lock(m);
      order.push_back(i);
    });
    std::this_thread::sleep_for(30ms);  // make the arrival order certain
  }
  { auto release = std::move(*held); }
  held = std::unexpected(Error{});
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PoolFixture, UpkeepClosesIdleAndExpiredConnections) {
  PoolOptions p;
  p.idle_timeout = 20ms;
  p.run_upkeep = false;
  auto pool = make(p);
  { auto c = pool->acquire(); }
  EXPECT_EQ(pool->idle_connections(), 1u);
  std::this_thread::sleep_for(30ms);
  pool->run_upkeep();
  EXPECT_EQ(pool->open_connections(), 0u);

  PoolOptions q;
  q.max_lifetime = 10ms;
  q.run_upkeep = false;
  auto short_lived = make(q);
  {
    auto c = short_lived->acquire();
    std::this_thread::sleep_for(20ms);
  }
  // Returned past its lifetime: closed instead of kept.
  EXPECT_EQ(short_lived->open_connections(), 0u);
}

TEST_F(PoolFixture, BackgroundUpkeepRuns) {
  PoolOptions p;
  p.idle_timeout = 20ms;
  auto pool = make(p);
  { auto c = pool->acquire(); }
  for (int i = 0; i < 100 && pool->open_connections() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pool->open_connections(), 0u);
}

// Writers queue for the one writer, not for a reader's slot: with every reader on loan,
// the writer is still there, and with the writer on loan (waiting on another process's
// lock, say) every reader is.
TEST_F(PoolFixture, WritersWaitForTheWriterAndReadersForTheReaders) {
  PoolOptions p;
  p.max_connections = 2;
  p.acquire_timeout = 50ms;
  auto pool = make(p);
  auto r1 = pool->acquire();
  auto r2 = pool->acquire();
  ASSERT_TRUE(r1 && r2);
  EXPECT_FALSE(pool->acquire());
  auto w = pool->acquire_writer();
  ASSERT_TRUE(w);
  EXPECT_EQ(pool->open_connections(), 3u);
  auto second = pool->acquire_writer();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, ErrorKind::pool_timed_out);
  r1 = std::unexpected(Error{});
  EXPECT_TRUE(pool->acquire());
}

// A write batch is one transaction on the writer: on its thread every connection asked
// for is the batch's, each transaction begun there is a savepoint (a failed one undoes
// only itself), and a reader elsewhere sees nothing until the one commit. Another
// thread's writer waits for the batch to end.
TEST_F(PoolFixture, AWriteBatchLendsItsConnectionOnItsThreadAndCommitsOnce) {
  PoolOptions p;
  p.acquire_timeout = 100ms;
  auto pool = make(p);
  {
    auto c = pool->acquire();
    ASSERT_TRUE(c && (*c)->execute_batch("CREATE TABLE t(v UNIQUE)"));
  }
  auto count = [](Connection& c) { return (*c.prepare("SELECT COUNT(*) FROM t"))->scalar<std::int64_t>().value(); };
  auto insert = [&](std::int64_t v) -> Result<void> {
    TOVAN_TRY(auto c, pool->acquire());
    TOVAN_TRY(auto tx, Transaction::begin(*c, "BEGIN IMMEDIATE"));
    TOVAN_TRY(auto stmt, c->prepare("INSERT INTO t VALUES (?)"));
    TOVAN_TRY_VOID(stmt->bind(1, v));
    TOVAN_TRY_VOID(stmt->execute());
    return tx.commit();
  };
  std::optional<PooledConnection> outside;
  std::thread([&] { outside.emplace(std::move(pool->acquire().value())); }).join();
  {
    auto batch = pool->begin_write_batch();
    ASSERT_TRUE(batch);
    ASSERT_TRUE(insert(1));
    ASSERT_TRUE(insert(2));
    EXPECT_FALSE(insert(1));  // the unique value: this one is undone, the others stay
    ASSERT_TRUE(batch->open());
    auto mine = pool->acquire_writer();
    ASSERT_TRUE(mine);
    EXPECT_EQ(count(**mine), 2);
    EXPECT_EQ(count(**outside), 0);
    Result<PooledConnection> other_writer = std::unexpected(Error{});
    std::thread([&] { other_writer = pool->acquire_writer(); }).join();
    ASSERT_FALSE(other_writer);
    EXPECT_EQ(other_writer.error().kind, ErrorKind::pool_timed_out);
    ASSERT_TRUE(batch->commit());
  }
  EXPECT_EQ(count(**outside), 2);
  {
    auto batch = pool->begin_write_batch();
    ASSERT_TRUE(batch && insert(3));
  }  // dropped uncommitted
  EXPECT_EQ(count(**outside), 2);
  auto w = pool->acquire_writer();
  ASSERT_TRUE(w);
  EXPECT_FALSE((*w)->in_transaction());
}

TEST_F(PoolFixture, FailedOpenFreesTheSlot) {
  PoolOptions p;
  p.max_connections = 1;
  OpenOptions o;
  o.create_if_missing = false;
  ConnectionPool pool(folder->path() / "missing.db", o, p);
  EXPECT_FALSE(pool.acquire());
  EXPECT_EQ(pool.open_connections(), 0u);
}

}  // namespace
}  // namespace tovan::sqlite

namespace tovan::sqlite {
namespace {

std::uintmax_t wal_size(const std::filesystem::path& db) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(db.string() + "-wal", ec);
  return ec ? static_cast<std::uintmax_t>(-1) : size;
}

// What a copy of the database file alone (no log beside it) answers to a query, or
// nothing when the table is not in it.
std::optional<std::string> in_file_alone(const std::filesystem::path& db, const char* sql) {
  const auto copy = db.parent_path() / "copy.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(copy.string() + suffix);
  std::filesystem::copy_file(db, copy);
  auto c = Connection::open(copy, OpenOptions{});
  if (!c) return std::nullopt;
  auto s = (*c)->prepare(sql);
  if (!s) return std::nullopt;
  auto v = (*s)->scalar<std::string>();
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// A pool that closes with its connections back copies the log into the database file
// when asked, even while another connection still reads (without the option, only
// SQLite's own close copies it, which a reader elsewhere prevents); the log file stays
// unless it is longer than the pool keeps; a kept log is still a valid one.
TEST_F(PoolFixture, ClosingCopiesTheLogIntoTheDatabaseWhenAskedAndKeepsOnlyASmallLog) {
  struct Case {
    bool checkpoint;
    std::int64_t kept_frames;
    bool outside_reader;
    bool in_file_after;
    bool log_kept;
  };
  for (const auto& [checkpoint, kept, outside_reader, in_file_after, log_kept] :
       {Case{true, 256, false, true, true}, Case{true, 0, false, true, false}, Case{false, 256, true, false, true},
        Case{true, 256, true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "checkpoint " << checkpoint << ", kept " << kept << ", reader "
                                      << outside_reader);
    const auto db = folder->path() / "p.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
    OpenOptions o;
    o.pragmas = {{"journal_mode", "WAL"}};
    o.persist_wal = true;
    std::unique_ptr<Connection> reader;
    {
      ConnectionPool pool(db, o, PoolOptions{.run_upkeep = false, .checkpoint_wal = checkpoint, .kept_log_frames = kept});
      auto c = pool.acquire();
      ASSERT_TRUE(c);
      ASSERT_TRUE((*c)->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES (7)"));
      if (outside_reader) {
        reader = std::move(*Connection::open(db, o));
        ASSERT_TRUE(reader->execute_batch("BEGIN; SELECT * FROM t"));
      }
    }
    EXPECT_EQ(in_file_alone(db, "SELECT group_concat(v) FROM t").has_value(), in_file_after);
    EXPECT_EQ(wal_size(db) > 0, log_kept);
    reader.reset();
    auto c = Connection::open(db, o);
    ASSERT_TRUE(c);
    auto s = (*c)->prepare("SELECT group_concat(v) FROM t");
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->scalar<std::string>().value(), "7");
  }
}

// Each pool here stands for one short process: a log kept at close is written over by
// the next one rather than appended to, so it does not grow from one to the next.
TEST_F(PoolFixture, AKeptLogIsStartedOverByTheNextPoolsFirstWriter) {
  const auto db = folder->path() / "p.db";
  OpenOptions o;
  o.pragmas = {{"journal_mode", "WAL"}};
  o.persist_wal = true;
  std::vector<std::uintmax_t> sizes;
  for (int round = 0; round < 4; ++round) {
    {
      ConnectionPool pool(db, o, PoolOptions{.run_upkeep = false, .checkpoint_wal = true});
      auto c = pool.acquire();
      ASSERT_TRUE(c);
      ASSERT_TRUE((*c)->execute_batch("CREATE TABLE IF NOT EXISTS t(v)"));
      for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE((*c)->execute_batch("BEGIN IMMEDIATE; INSERT INTO t VALUES (randomblob(3000)); COMMIT"));
      }
    }
    sizes.push_back(wal_size(db));
  }
  ASSERT_GT(sizes.front(), 0u);
  // Appending would add each round's frames to the last one's.
  EXPECT_LT(sizes.back(), sizes.front() * 3 / 2) << sizes.front() << " then " << sizes.back();
  EXPECT_EQ(in_file_alone(db, "SELECT CAST(COUNT(*) AS TEXT) FROM t").value_or("none"), "20");
}

}  // namespace
// Only idle connections give up their page caches, and they stay open and answer.
TEST_F(PoolFixture, IdleConnectionsGiveTheirPageCachesBackAndStayOpen) {
  auto pool = make({});
  {
    auto w = pool->acquire_writer();
    ASSERT_TRUE(w && (*w)->execute_batch("CREATE TABLE t(v);"
                                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
                                         " INSERT INTO t SELECT randomblob(1000) FROM n"));
  }
  auto bytes = [](Connection& c) { return (*c.prepare("SELECT SUM(length(v)) FROM t"))->scalar<std::int64_t>().value(); };
  auto first = pool->acquire();
  auto second = pool->acquire();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(bytes(**first), 1'000'000);
  EXPECT_EQ(bytes(**second), 1'000'000);
  // Counted per connection: the process-wide statistics, and their one mutex, are off.
  EXPECT_EQ(sqlite3_memory_used(), 0);
  first = std::unexpected(Error{});
  (void)pool->release_idle_memory();  // the writer's cache too
  EXPECT_EQ(pool->release_idle_memory(), 0u);
  // The lent one kept its cache until it came back.
  second = std::unexpected(Error{});
  EXPECT_GT(pool->release_idle_memory(), 500'000u);
  EXPECT_EQ(pool->open_connections(), 3u);
  auto again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ(bytes(**again), 1'000'000);
}

}  // namespace tovan::sqlite

namespace tovan::sqlite {

// Closing the idle readers leaves the lent ones and the writer open, frees their slots
// for waiting callers, and a later acquire opens a reader that sees every commit.
TEST_F(PoolFixture, IdleReadersCloseAndTheirSlotsOpenAgain) {
  PoolOptions options;
  options.max_connections = 2;
  auto pool = make(options);
  {
    auto w = pool->acquire_writer();
    ASSERT_TRUE(w && (*w)->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES (1)"));
  }
  auto first = pool->acquire();
  auto second = pool->acquire();
  ASSERT_TRUE(first && second);
  first = std::unexpected(Error{});
  EXPECT_EQ(pool->open_connections(), 3u);
  EXPECT_EQ(pool->close_idle_readers(), 1u);
  EXPECT_EQ(pool->open_connections(), 2u);  // the lent reader and the writer
  EXPECT_EQ(pool->close_idle_readers(), 0u);
  {
    auto w = pool->acquire_writer();
    ASSERT_TRUE(w && (*w)->execute_batch("INSERT INTO t VALUES (2)"));
  }
  // The closed reader's slot is free again: both readers can be lent at once.
  auto again = pool->acquire();
  ASSERT_TRUE(again);
  EXPECT_EQ((*(*again)->prepare("SELECT COUNT(*) FROM t"))->scalar<std::int64_t>().value(), 2);
  second = std::unexpected(Error{});
  EXPECT_EQ(pool->close_idle_readers(), 1u);
  EXPECT_EQ(pool->open_connections(), 2u);
}

}  // namespace tovan::sqlite
