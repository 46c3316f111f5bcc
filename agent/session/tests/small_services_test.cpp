/*
 * Covers four small services of the session code: completing a pending request, the grind goal,
 * the text helpers and the lookup of the active model. The first two are asynchronous, so their
 * test bodies are coroutines driven to the end by run; the others are called directly.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "tovan/session/active_model.hpp"
#include "tovan/session/grind_goal.hpp"
#include "tovan/extension_manager/pending_request.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::session {
namespace {

namespace asio = boost::asio;
using extension_manager::complete_pending_request;
using extension_manager::LockedSlot;
using extension_manager::PendingRequestSlot;

// The closure stays alive in body until io.run() returns, which a coroutine lambda with captures
// would need. Bodies use EXPECT_ with an if, because ASSERT_ expands to a plain return, which a
// coroutine cannot contain.
template <class F>
void run(F body) {
  asio::io_context io;
  asio::co_spawn(io, body(), asio::detached);
  io.run();
}

TEST(PendingRequestTest, AnswerIsDeliveredExactlyOnce) {
  run([]() -> asio::awaitable<void> {
    auto slot = std::make_shared<PendingRequestSlot<std::string>>();
    auto [tx, rx] = async::make_oneshot<std::string>();
    slot->sender.emplace(std::move(tx));
    // The guard is moved into the LockedSlot, so completing the request also gives up the lock.
    // The second lock() below depends on that, as this coroutine would otherwise wait on itself.
    auto g1 = co_await slot->mutex.lock();
    auto first = complete_pending_request<std::string>("req-1", LockedSlot<std::string>{slot, std::move(g1)}, "yes");
    EXPECT_TRUE(first);
    EXPECT_FALSE(slot->mutex.is_locked());
    auto g2 = co_await slot->mutex.lock();
    auto second = complete_pending_request<std::string>("req-1", LockedSlot<std::string>{slot, std::move(g2)}, "no");
    EXPECT_FALSE(second);
    if (!second) {
      EXPECT_EQ(second.error().message(), "Request already completed: req-1");
    }
    EXPECT_FALSE(slot->mutex.is_locked());
    auto got = co_await rx.receive();
    EXPECT_TRUE(got);
    if (got) {
      EXPECT_EQ(*got, "yes");
    }
  });
}

TEST(PendingRequestTest, GoneReceiverIsReported) {
  run([]() -> asio::awaitable<void> {
    auto slot = std::make_shared<PendingRequestSlot<int>>();
    {
      auto [tx, rx] = async::make_oneshot<int>();
      // Leaving this block destroys rx while the slot keeps the sender, which is the state of a
      // caller that has stopped waiting.
      slot->sender.emplace(std::move(tx));
    }
    auto g = co_await slot->mutex.lock();
    auto r = complete_pending_request<int>("r", LockedSlot<int>{slot, std::move(g)}, 1);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().message(), "Response channel closed");
    }
    // The sender is used up even though delivery failed.
    EXPECT_FALSE(slot->sender);
    EXPECT_FALSE(slot->mutex.is_locked());
  });
}

TEST(GrindGoalTest, SetReplaceAndClear) {
  run([]() -> asio::awaitable<void> {
    GrindGoal goal;
    EXPECT_EQ(co_await goal.get(), std::nullopt);
    co_await goal.set("finish the migration");
    co_await goal.set("second");
    EXPECT_EQ(co_await goal.get(), "second");
    co_await goal.set(std::string());
    // An empty string is a goal of its own, distinct from no goal; only nullopt clears it, and
    // clearing twice is harmless.
    EXPECT_EQ(co_await goal.get(), std::optional<std::string>(""));
    co_await goal.set(std::nullopt);
    co_await goal.set(std::nullopt);
    EXPECT_EQ(co_await goal.get(), std::nullopt);
  });
}

TEST(TextUtilsTest, TruncateAndWhitespace) {
  EXPECT_EQ(truncate_with_ellipsis("héllo", 5), "héllo");
  // Length counts characters, not bytes: "héllo" is 6 bytes in UTF-8 but fits a limit of 5. Six
  // characters do not, so 5 - 3 = 2 are kept before the dots. With a limit of 2 the three dots
  // still come out whole.
  EXPECT_EQ(truncate_with_ellipsis("héllo!", 5), "hé...");
  EXPECT_EQ(truncate_with_ellipsis("abcdef", 2), "...");
  EXPECT_EQ(collapse_whitespace("\u2003 a\n\tb\u00A0 c "), "a b c");
  EXPECT_EQ(trim_whitespace("\u3000x y\u2029"), "x y");
}

TEST(ActiveModelTest, MissingModelNamesTheKey) {
  os::MapEnvironment env;
  auto folder = std::filesystem::temp_directory_path() / "tovan-active-model-test";
  auto config = config::Config::for_folder(folder, env);
  auto r = require_active_model(*config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Configuration value not found: TOVAN_MODEL");
  env.set("TOVAN_MODEL", "gpt-x");
  // A new Config is built after the variable is set, so the check does not rely on the first one
  // noticing the change.
  auto with = config::Config::for_folder(folder, env);
  EXPECT_EQ(require_active_model(*with).value(), "gpt-x");
}

}  // namespace
}  // namespace tovan::session
