/*
 * Checks SetOnce with eight threads racing to write one cell, and with a cell that is never
 * written.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <tovan/async/set_once.hpp>

namespace tovan::async {
namespace {

TEST(SetOnceTest, FirstWriterWinsAmongConcurrentOnes) {
  for (int round = 0; round < 50; ++round) {
    SetOnce<int> cell;
    std::atomic<int> winners = 0;
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        // Spinning until go is set lets the threads write at about the same time, instead of early
        // ones finishing before later ones exist.
        while (!go.load()) {
        }
        if (cell.set(i)) ++winners;
        // A reader sees either nothing or a value that some writer stored.
        if (const int* v = cell.get()) {
          EXPECT_TRUE(*v >= 0 && *v < 8);
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    ASSERT_TRUE(cell.is_set());
    // 99 lies outside the 0 to 7 that the threads write, so a late write replacing the winner's
    // value would show.
    EXPECT_FALSE(cell.set(99));
    EXPECT_NE(cell.get_or(-1), 99);
  }
}

TEST(SetOnceTest, UnsetReadsAsTheFallback) {
  SetOnce<bool> cell;
  EXPECT_FALSE(cell.get_or(false));
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_FALSE(cell.value());
}

}  // namespace
}  // namespace tovan::async
