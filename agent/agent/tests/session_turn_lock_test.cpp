// The session turn lock against a holder of the session's lock file outside the
// process's queue, as another process holds it: the wait is told once, a cancel ends it
// with nothing, and the holder's release lets it through. Turns of this process queue
// silently, and other sessions are never held up.
#include "tovan/agent/session_turn_lock.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include <tovan/async/join_handle.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/os/file_lock.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {
namespace {

using namespace std::chrono_literals;

class SessionTurnLockTest : public ::testing::Test {
protected:
  SessionTurnLockTest() {
    auto storage = session::SessionStorage::create(folder.path() / "data").value();
    sessions = std::make_shared<session::SessionManager>(storage);
    set_turn_wait_reporter([this](const std::string& text) {
      std::lock_guard lock(mutex);
      told.push_back(text);
    });
  }
  ~SessionTurnLockTest() override { set_turn_wait_reporter(nullptr); }

  // The file another process locks for the session "s1" ("s1" in hex).
  std::filesystem::path lock_file() const { return folder.path() / "data" / "sessions" / "turn_locks" / "7331.lock"; }

  std::vector<std::string> told_so_far() {
    std::lock_guard lock(mutex);
    return told;
  }

  async::JoinHandle<Result<std::optional<SessionTurnLock>>> start(std::string id, async::CancellationToken cancel = {}) {
    return async::spawn_joinable(runtime.executor(), lock_session_turn(*sessions, std::move(id), std::move(cancel)));
  }

  os::TempFolder folder = *os::TempFolder::create();
  async::Runtime runtime;
  std::shared_ptr<session::SessionManager> sessions;
  std::mutex mutex;
  std::vector<std::string> told;
};

TEST_F(SessionTurnLockTest, AnotherHoldersTurnIsWaitedForOnceToldAndCancellable) {
  // The folder is made by the first lock.
  {
    auto first = runtime.block_on(lock_session_turn(*sessions, "s1", {}));
    ASSERT_TRUE(first && *first);
  }
  EXPECT_EQ(std::filesystem::status(lock_file().parent_path()).permissions(), std::filesystem::perms::owner_all);
  auto other = os::FileLock::acquire(lock_file());
  ASSERT_TRUE(other);

  async::CancellationSource cancel;
  auto cancelled = start("s1", cancel.token());
  runtime.block_on(async::sleep_for(300ms));
  EXPECT_FALSE(cancelled.finished());
  EXPECT_EQ(told_so_far(), std::vector<std::string>{turn_wait_notice("s1")});
  cancel.cancel();
  auto gave_up = runtime.block_on(cancelled.join());
  ASSERT_TRUE(gave_up && *gave_up);
  EXPECT_FALSE(**gave_up) << "a cancelled wait holds nothing";

  // Another session is not held up, and says nothing.
  auto elsewhere = runtime.block_on(lock_session_turn(*sessions, "s2", {}));
  ASSERT_TRUE(elsewhere && *elsewhere);
  EXPECT_EQ(told_so_far().size(), 1u);

  auto waiting = start("s1");
  runtime.block_on(async::sleep_for(200ms));
  EXPECT_FALSE(waiting.finished());
  other->release();
  auto got = runtime.block_on(waiting.join());
  ASSERT_TRUE(got && *got);
  EXPECT_TRUE(**got) << "the lock is this caller's once the holder let go";
  EXPECT_EQ(told_so_far().size(), 2u) << "each wait is told once";
  // Now held here: another process would find the file locked.
  auto probe = os::FileLock::try_acquire(lock_file());
  ASSERT_TRUE(probe);
  EXPECT_FALSE(*probe);
}

TEST_F(SessionTurnLockTest, TurnsOfThisProcessQueueSilentlyAndTheLockGoesWithTheStream) {
  auto first = runtime.block_on(lock_session_turn(*sessions, "s1", {}));
  ASSERT_TRUE(first && *first);
  auto second = start("s1");
  runtime.block_on(async::sleep_for(200ms));
  EXPECT_FALSE(second.finished());

  // The first turn's stream holds the lock until the stream ends.
  auto stream = hold_turn_lock(runtime.executor(), reply_stream::ReplyStream(), std::move(**first));
  runtime.block_on(async::sleep_for(100ms));
  EXPECT_FALSE(second.finished());
  EXPECT_FALSE(runtime.block_on(stream.next())) << "the stream ends";
  auto got = runtime.block_on(second.join());
  ASSERT_TRUE(got && *got && **got);
  EXPECT_TRUE(told_so_far().empty());
}

// Once the turns are over, the idle release forgets their sessions; a session whose turn
// is held keeps its entry, and a second turn of it still waits for the first.
TEST_F(SessionTurnLockTest, IdleReleaseForgetsOnlyTheSessionsNoTurnHolds) {
  for (const char* id : {"a1", "a2", "a3"}) {
    auto done = runtime.block_on(lock_session_turn(*sessions, id, {}));
    ASSERT_TRUE(done && *done);
  }
  auto held = runtime.block_on(lock_session_turn(*sessions, "b1", {}));
  ASSERT_TRUE(held && *held);
  EXPECT_EQ(turn_lock_entries(), 4u);
  forget_idle_turn_locks();
  EXPECT_EQ(turn_lock_entries(), 1u);

  auto second = start("b1");
  runtime.block_on(async::sleep_for(200ms));
  EXPECT_FALSE(second.finished()) << "the held session lost its queue";
  (*held)->release();
  auto got = runtime.block_on(second.join());
  ASSERT_TRUE(got && *got && **got);
}

}  // namespace
}  // namespace tovan::agent
