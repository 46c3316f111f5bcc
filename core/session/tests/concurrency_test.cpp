/*
 * Checks the session store with two writing processes and through its coroutine interface. One
 * test lets child processes append to the same session and then reads the conversation back,
 * looking for lost or reordered messages. The other takes a SessionManager through create, append,
 * rename and read on a runtime. Both get their store from the fixture.
 */
#include <gtest/gtest.h>

#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "store_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::session::testing {
namespace {

using ConcurrencyTest = StoreTest;

TEST_F(ConcurrencyTest, TwoProcessesAppendWithoutLossOrReordering) {
  auto s = make_session();
  constexpr int per_process = 300;
  std::vector<os::ChildProcess> children;
  // Both children are started before either is waited for, so their appends can overlap.
  for (const char* tag : {"alpha", "beta"}) {
    os::SpawnOptions o;
    o.argv = {SESSION_APPEND_HELPER, data_dir().string(), s.id, tag, std::to_string(per_process)};
    o.stderr_mode = os::Stdio::Inherit;
    auto child = os::ChildProcess::spawn(o);
    ASSERT_TRUE(child) << child.error().display();
    children.push_back(std::move(*child));
  }
  // Both must have ended before the session is read, or the count below could miss late appends.
  for (auto& child : children) {
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->describe();
  }
  auto loaded = store().get_session(s.id, true);
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->conversation->size(), 2u * per_process);
  std::map<std::string, int> next{{"alpha", 0}, {"beta", 0}};
  bool interleaved = false;
  std::string previous;
  for (const auto& m : *loaded->conversation) {
    const auto text = m.as_concat_text();
    const auto space = text.find(' ');
    const auto tag = text.substr(0, space);
    // Each tag has its own counter, so "alpha 0", "beta 0", "alpha 1" passes, while "alpha 1"
    // before "alpha 0" fails.
    EXPECT_EQ(std::stoi(text.substr(space + 1)), next[tag]++) << text;
    // Becomes true once two neighbouring messages have different tags. It is recorded but not
    // asserted, because one process may finish before the other starts writing.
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
  // The lambda is a temporary and the coroutine uses its captures. That holds because block_on
  // returns the finished result within this same statement.
  auto result = runtime.block_on([&]() -> Task<Result<Session>> {
    auto created = co_await manager.create_session("/w", "named", SessionType::User, TovanMode::Auto);
    if (!created) {
      co_return created;
    }
    auto m = text_message("hi", 5);
    if (auto r = co_await manager.add_message(created->id, m); !r) {
      co_return std::unexpected(r.error());
    }
    if (auto r = co_await manager.update_session(created->id).system_generated_name("Renamed").apply(); !r) {
      co_return std::unexpected(r.error());
    }
    co_return co_await manager.get_session(created->id, true);
  }());
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->name, "Renamed");
  EXPECT_EQ(result->conversation->size(), 1u);
}

}  // namespace
}  // namespace tovan::session::testing
