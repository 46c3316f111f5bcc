/*
 * Checks that sessions stay complete and in order when several writers work at once, and that a
 * held write lock blocks neither reads nor threads. Writers are child processes in one test and
 * coroutines on an async runtime in the others. The lock tests follow a strict order: open the
 * manager's pool, take the lock with a raw BEGIN IMMEDIATE, start the writes, look at the state
 * while they wait, then COMMIT and poll atomics until they end. Coroutines report trouble as
 * returned text, and the test body turns it into expectations after block_on returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "store_fixture.hpp"
#include "tovan/async/oneshot.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/async/timer.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/base/try.hpp"

namespace tovan::session::testing {
namespace {

using ConcurrencyTest = StoreTest;

TEST_F(ConcurrencyTest, TwoProcessesAppendWithoutLossOrReordering) {
  auto s = make_session();
  constexpr int per_process = 300;
  std::vector<os::ChildProcess> children;
  for (const char* tag : {"alpha", "beta"}) {
    os::SpawnOptions o;
    // The helper's messages are read back below as "<tag> <n>", with n counting from 0 for each
    // tag, so the tag and the count passed here must match what the check expects.
    o.argv = {SESSION_APPEND_HELPER, data_dir().string(), s.id, tag, std::to_string(per_process)};
    o.stderr_mode = os::Stdio::Inherit;
    auto child = os::ChildProcess::spawn(o);
    ASSERT_TRUE(child) << child.error().display();
    children.push_back(std::move(*child));
  }
  // Waiting happens in a second loop so that both children are started before either is waited
  // for. Waiting inside the first loop would run them one after the other and test no concurrency.
  for (auto& child : children) {
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->describe();
  }
  auto loaded = store().get_session(s.id, true);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->conversation->size(), 2u * per_process);
  // Holds the next number due for each tag. The stored order alpha 0, beta 0, alpha 1 passes, as
  // each tag counts on its own; alpha 0, alpha 2 fails because 1 was due.
  std::map<std::string, int> next{{"alpha", 0}, {"beta", 0}};
  bool interleaved = false;
  std::string previous;
  for (const auto& m : *loaded->conversation) {
    const auto text = m.as_concat_text();
    const auto space = text.find(' ');
    const auto tag = text.substr(0, space);
    EXPECT_EQ(std::stoi(text.substr(space + 1)), next[tag]++) << text;
    // Turns true at the first change of tag, so all of alpha followed by all of beta also gives
    // "yes". The scheduler decides how the two runs mix, which is why the result is recorded as a
    // property and not expected.
    interleaved = interleaved || (!previous.empty() && previous != tag);
    previous = tag;
  }
  EXPECT_EQ(next["alpha"], per_process);
  EXPECT_EQ(next["beta"], per_process);
  RecordProperty("interleaved", interleaved ? "yes" : "no");
}

TEST_F(ConcurrencyTest, ManagerRunsOnTheBlockingPool) {
  async::Runtime runtime;
  SessionManager manager(open_store());
  // The lambda is a coroutine that reaches manager through its captures, and the closure is a
  // temporary that lives until the end of this statement. block_on has to finish within the same
  // statement; keeping the task to run later would leave it with a dead closure.
  auto result = runtime.block_on([&]() -> Task<Result<session_record::Session>> {
    auto created = co_await manager.create_session("/w", "named", session_record::SessionType::User, provider::TovanMode::Auto);
    if (!created) {
      co_return created;
    }
    auto m = text_message("hi", 5);
    TOVAN_CO_TRY_VOID(co_await manager.add_message(created->id, m));
    TOVAN_CO_TRY_VOID(co_await manager.update_session(created->id).system_generated_name("Renamed").apply());
    co_return co_await manager.get_session(created->id, true);
  }());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->name, "Renamed");
  EXPECT_EQ(result->conversation->size(), 1u);
}


// Sessions written at once from several runtime workers, each on a connection of its
// own: every session reads back what it wrote, in order, the cached summary included.
TEST_F(ConcurrencyTest, SessionsWrittenAtOnceEachReadBackTheirOwnWritesInOrder) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 4});
  SessionManager manager(open_store());
  constexpr int sessions = 12;
  constexpr int per_session = 25;
  // Returns an empty string on success and otherwise a text saying what went wrong, so that the
  // expectations can all stay in the test body.
  auto one = [&](int index) -> Task<std::string> {
    auto created = co_await manager.create_session("/w", "s" + std::to_string(index), session_record::SessionType::User, provider::TovanMode::Auto);
    if (!created) co_return created.error().message;
    for (int i = 0; i < per_session; ++i) {
      auto m = text_message(std::to_string(index) + " " + std::to_string(i), 1000 + i);
      if (auto r = co_await manager.add_message(created->id, m); !r) co_return r.error().message;
      auto summary = co_await manager.get_session(created->id, false);
      if (!summary) co_return summary.error().message;
      // The count must already include the write just awaited: after i = 0 it is 1, after i = 24
      // it is 25. A summary served from before the write would be caught here.
      if (summary->message_count != i + 1) {
        co_return "after write " + std::to_string(i) + " read " + std::to_string(summary->message_count);
      }
    }
    auto loaded = co_await manager.get_session(created->id, true);
    if (!loaded) co_return loaded.error().message;
    std::string order;
    for (const auto& m : *loaded->conversation) order += m.as_concat_text() + ",";
    // For index 3 this builds "3 0,3 1," and so on up to "3 24,". A lost, repeated, swapped or
    // foreign message makes the two strings differ.
    std::string expected;
    for (int i = 0; i < per_session; ++i) expected += std::to_string(index) + " " + std::to_string(i) + ",";
    co_return order == expected ? "" : order;
  };
  auto outcomes = runtime.block_on([&]() -> Task<std::vector<std::string>> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<async::OneshotReceiver<std::string>> done;
    for (int i = 0; i < sessions; ++i) {
      auto [tx, rx] = async::make_oneshot<std::string>();
      // Captures nothing: what it needs comes in as parameters, which the coroutine frame owns.
      // The frame therefore outlives this loop round, and its copy of run keeps the writer's
      // closure alive while it is suspended.
      auto body = [](auto run, int index, async::OneshotSender<std::string> out) -> Task<void> {
        auto said = co_await run(index);
        (void)std::move(out).send(std::move(said));
      };
      async::spawn(ex, body(one, i, std::move(tx)), "session writer");
      done.push_back(std::move(rx));
    }
    std::vector<std::string> out;
    // Receivers are awaited only after all the writers are spawned, and in spawn order. out[i]
    // thus belongs to session i, whichever writer finishes first.
    for (auto& rx : done) {
      auto got = co_await rx.receive();
      // A sender dropped without a value becomes a text too, so a writer that died shows up as a
      // failure of its session.
      out.push_back(got ? *got : "ended without an outcome");
    }
    co_return out;
  }());
  for (int i = 0; i < sessions; ++i) EXPECT_EQ(outcomes[i], "") << "session " << i;
}

// A write that waits on another process's write lock holds up no read of the same
// store; it lands once the lock is gone.
TEST_F(ConcurrencyTest, AWriteWaitingOnAnotherProcessesLockHoldsUpNoRead) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  SessionManager manager(open_store());
  auto mine = make_session("mine");
  auto other = make_session("other");
  // The store's one-time set-up writes too: it is done before the lock is taken.
  ASSERT_TRUE(manager.storage()->pool());
  std::atomic<int> landed{0};  // 1 stored, -1 failed
  // IMMEDIATE takes SQLite's write lock at once; a plain BEGIN would wait for the first write
  // statement and leave the lock free.
  exec("BEGIN IMMEDIATE");
  auto outcome = runtime.block_on([&]() -> Task<std::string> {
    auto ex = co_await boost::asio::this_coro::executor;
    // The manager and the id are taken by value because the write is still running after the outer
    // coroutine has returned. Only the counter is a reference, to an atomic of the test body.
    auto write = [](SessionManager m, std::string id, std::atomic<int>& out) -> Task<void> {
      auto r = co_await m.add_message(id, text_message("late", 5));
      out = r ? 1 : -1;
    };
    async::spawn(ex, write(manager, mine.id, landed), "waiting write");
    // Gives the spawned write time to run into the lock. Without the pause the reads could finish
    // before the write had started.
    auto pause = async::sleep_for(std::chrono::milliseconds(300));
    co_await std::move(pause);
    // Both reads go to the database: one with messages, one listing.
    auto loaded = co_await manager.get_session(other.id, true);
    auto listed = co_await manager.list_sessions();
    std::string said;
    if (!loaded || loaded->name != "other") said += "the other session did not load; ";
    if (!listed || listed->size() != 2) said += "the listing did not answer; ";
    // The lock is still held here, so any value but 0 means the write ended too early, whether
    // stored (1) or given up (-1).
    if (landed != 0) said += "the reads waited for the write; ";
    co_return said;
  }());
  EXPECT_EQ(outcome, "");
  exec("COMMIT");
  // Polls for at most 500 times 20 ms, about ten seconds, and stops early on either outcome. The
  // expectation below then tells a stored write from a failed or unfinished one.
  for (int i = 0; i < 500 && landed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(landed, 1);
  auto loaded = store().get_session(mine.id, true);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->conversation->size(), 1u);
}

// The process's threads, from the kernel.
std::size_t thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "Threads:" has eight characters, and stoul skips the blank space after them, so "Threads:"
    // followed by a tab and 9 gives 9.
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  // A running process has at least one thread, so 0 can only mean that the count was not read. The
  // caller asserts on it before comparing.
  return 0;
}

// Many writes at once while another process holds the write lock: they wait without a
// thread each (the threads grow by the pool's readers and writer at most), a write that
// fails fails alone, and the others all land once the lock goes, each caller hearing of
// its own write only after it is committed.
TEST_F(ConcurrencyTest, ManyWaitingWritesHoldNoThreadEachAndLandTogether) {
  async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
  SessionManager manager(open_store());
  auto mine = make_session("mine");
  ASSERT_TRUE(manager.storage()->pool());
  constexpr int writes = 200;
  std::atomic<int> stored{0};
  std::atomic<int> failed{0};
  // Taken once the runtime and the pool exist, so their threads so far belong to the baseline and
  // not to the growth being measured.
  const std::size_t threads_before = thread_count();
  exec("BEGIN IMMEDIATE");
  std::size_t threads_while_held = 0;
  auto outcome = runtime.block_on([&]() -> Task<std::string> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto write = [](SessionManager m, std::string id, int i, std::atomic<int>& ok, std::atomic<int>& bad) -> Task<void> {
      auto r = co_await m.add_message(id, text_message("w " + std::to_string(i), 10 + i));
      ++(r ? ok : bad);
    };
    for (int i = 0; i < writes; ++i) async::spawn(ex, write(manager, mine.id, i, stored, failed), "write");
    // One more write, to an id that no session has. It queues with the 200 good ones and must not
    // take any of them down with it.
    async::spawn(ex, write(manager, "no such session", -1, stored, failed), "failing write");
    // Twenty rounds of a 10 ms pause and a listing give the writes at least 200 ms to pile up,
    // while each listing checks that reads still get through.
    for (int i = 0; i < 20; ++i) {
      auto pause = async::sleep_for(std::chrono::milliseconds(10));
      co_await std::move(pause);
      auto read = co_await manager.list_sessions();
      if (!read) co_return "a read failed: " + read.error().message;
    }
    threads_while_held = thread_count();
    // Holds for the failing write as well: its error too may be reported only after the lock is
    // gone.
    co_return stored + failed == 0 ? "" : "a write ended while the lock was held";
  }());
  EXPECT_EQ(outcome, "");
  ASSERT_GT(threads_before, 0u);
  // The limit is one thread for each connection of a default PoolOptions plus one for the writer.
  // A thread for each waiting write would add about 200 and go well past it.
  EXPECT_LE(threads_while_held, threads_before + sqlite::PoolOptions{}.max_connections + 1);
  exec("COMMIT");
  // Counts both outcomes, since 200 stored and 1 failed make up the 201 writes; waiting for stored
  // alone could miss the failure still to come.
  for (int i = 0; i < 500 && stored + failed < writes + 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stored, writes);
  EXPECT_EQ(failed, 1);
  auto loaded = store().get_session(mine.id, true);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->conversation->size(), static_cast<std::size_t>(writes));
}

}  // namespace
}  // namespace tovan::session::testing
