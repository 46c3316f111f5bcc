#include <tovan/base/try.hpp>

#include "async_test_support.hpp"

#include <expected>
#include <string>
#include <utility>

namespace tovan::async {
namespace {

class CoTry : public testing::RuntimeTest {};

Task<std::expected<int, std::string>> number(bool ok) {
  if (!ok) co_return std::unexpected<std::string>("no number");
  co_return 41;
}

Task<std::expected<void, std::string>> check(bool ok) {
  if (!ok) co_return std::unexpected<std::string>("check failed");
  co_return std::expected<void, std::string>{};
}

Task<std::expected<int, std::string>> next_number(bool ok, bool checked) {
  TOVAN_CO_TRY_VOID(co_await check(checked), [](std::string e) { return "Failed to check: " + e; });
  TOVAN_CO_TRY(const int n, co_await number(ok));
  co_return n + 1;
}

TEST_F(CoTry, PassesTheErrorOnOrBindsTheValueInACoroutine) {
  EXPECT_EQ(run(next_number(true, true)), 42);
  EXPECT_EQ(run(next_number(false, true)).error(), "no number");
  EXPECT_EQ(run(next_number(true, false)).error(), "Failed to check: check failed");
}

// A value that counts itself alive while it is held.
struct Held {
  int* alive;
  explicit Held(int* a) : alive(a) { ++*alive; }
  Held(Held&& o) noexcept : alive(std::exchange(o.alive, nullptr)) {}
  ~Held() {
    if (alive != nullptr) --*alive;
  }
};

Task<std::expected<Held, std::string>> hold(int* alive, bool ok) {
  if (!ok) co_return std::unexpected<std::string>("not held");
  co_return Held(alive);
}

// How many values are alive just after the check: the _VOID form lets a value nobody keeps
// go at once, where TOVAN_CO_TRY holds it to the end of its scope, as a lock must be held.
Task<std::expected<int, std::string>> alive_after(int* alive, bool ok, bool keep) {
  if (keep) {
    TOVAN_CO_TRY(Held kept, co_await hold(alive, ok));
    co_return *kept.alive;
  }
  TOVAN_CO_TRY_VOID(co_await hold(alive, ok));
  co_return *alive;
}

TEST_F(CoTry, TheVoidFormDropsAValueNobodyKeeps) {
  int alive = 0;
  EXPECT_EQ(run(alive_after(&alive, true, false)), 0);
  EXPECT_EQ(run(alive_after(&alive, true, true)), 1);
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(run(alive_after(&alive, false, false)).error(), "not held");
  EXPECT_EQ(run(alive_after(&alive, false, true)).error(), "not held");
}

}  // namespace
}  // namespace tovan::async
