/*
 * Checks the two TRY macros, which return early with the error of a failed result or let the
 * function go on, one of them binding the value. Small helpers supply success or failure on
 * demand, and the last test looks at what happens to the tested result itself.
 */
#include "tovan/base/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan {
namespace {

std::expected<int, std::string> number(bool ok) {
  if (!ok) return std::unexpected<std::string>("no number");
  return 41;
}

std::expected<void, std::string> check(bool ok) {
  if (!ok) return std::unexpected<std::string>("check failed");
  return {};
}

Result<int> next_number(bool ok, bool checked) {
  // Runs first, so a failed check wins over a missing number. The lambda turns the string error
  // into the Error that this function returns.
  TOVAN_TRY_VOID(check(checked), [](const std::string& e) { return Error(e).context("Failed to check"); });
  TOVAN_TRY(int n, number(ok), [](std::string e) { return Error(std::move(e)); });
  return n + 1;
}

std::expected<int, std::string> plain(bool ok, bool checked) {
  TOVAN_TRY_VOID(check(checked));
  // `n` is read in the next statement, so the value behind the reference has to live past the
  // macro.
  TOVAN_TRY(const auto& n, number(ok));
  return n + 1;
}

TEST(Try, PassesTheErrorOnOrBindsTheValue) {
  EXPECT_EQ(plain(true, true), 42);
  EXPECT_EQ(plain(false, true).error(), "no number");
  EXPECT_EQ(plain(true, false).error(), "check failed");
  EXPECT_EQ(next_number(true, true), 42);
  EXPECT_EQ(next_number(false, true).error(), Error("no number"));
  EXPECT_EQ(next_number(true, false).error(), Error("check failed").context("Failed to check"));
}

// A named result stays whole for its owner; a temporary's value is moved, not copied.
TEST(Try, CopiesFromANamedResultAndMovesATemporary) {
  // 64 characters exceed the usual in-place storage of a string, so a value moved out by mistake
  // would show as an empty source.
  std::expected<std::string, std::string> named = std::string(64, 'x');
  auto take_named = [&]() -> std::expected<std::size_t, std::string> {
    TOVAN_TRY(auto text, named);
    return text.size();
  };
  EXPECT_EQ(take_named(), 64u);
  EXPECT_EQ(*named, std::string(64, 'x'));

  auto take_unique = []() -> std::expected<int, std::string> {
    // A unique_ptr cannot be copied, so this compiles only if the value is moved. The extra
    // parentheses shield the comma between the template arguments from the macro.
    TOVAN_TRY(auto p, (std::expected<std::unique_ptr<int>, std::string>(std::make_unique<int>(7))));
    return *p;
  };
  EXPECT_EQ(take_unique(), 7);

  std::expected<int, std::string> failed = std::unexpected<std::string>("kept");
  auto pass_named = [&]() -> std::expected<int, std::string> {
    TOVAN_TRY_VOID(failed);
    return 0;
  };
  EXPECT_EQ(pass_named().error(), "kept");
  // Passing the error on must leave the named result's own copy intact.
  EXPECT_EQ(failed.error(), "kept");
}

}  // namespace
}  // namespace tovan
