#include <tovan/base/try.hpp>

#include "async_test_support.hpp"

#include <expected>
#include <string>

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

}  // namespace
}  // namespace tovan::async
