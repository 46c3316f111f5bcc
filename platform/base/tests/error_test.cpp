/*
 * Checks how an error gathers context and prints it, and how results carry errors through
 * conversion and chaining.
 */
#include "tovan/base/error.hpp"

#include <gtest/gtest.h>

namespace tovan {
namespace {

TEST(Error, ReportFormsByNumberOfCauses) {
  // A single cause is listed without a number; from two on they are numbered from 0, outermost
  // first.
  struct Case {
    Error error;
    std::string report;
  };
  const Case cases[] = {
      {Error("top"), "top"},
      {Error("io").context("Failed to read"), "Failed to read\n\nCaused by:\n    io"},
      {Error("io").context("Failed to read").context("Failed to load"),
       "Failed to load\n\nCaused by:\n    0: Failed to read\n    1: io"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.report(), c.report);
  }
}

// Each context() call becomes the new message and pushes the former one to the front of the
// causes.
TEST(Error, ContextKeepsChainOrder) {
  Error e = Error("root").context("middle").context("top");
  EXPECT_EQ(e.message(), "top");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.causes()[0], "middle");
  EXPECT_EQ(e.causes()[1], "root");
  EXPECT_EQ(e.display(), "top");
  EXPECT_EQ(e.display_chain(), "top: middle: root");
}

struct TypedError {
  int code;
};
// The "typed 7" expected below comes from this conversion. Being in the namespace of TypedError
// lets argument-dependent lookup find it.
Error to_error(const TypedError& e) { return Error("typed " + std::to_string(e.code)); }

TEST(Error, TypedErrorConvertsWithContext) {
  std::expected<int, TypedError> bad = std::unexpected(TypedError{7});
  Result<int> r = with_context(bad, "Failed to open");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display_chain(), "Failed to open: typed 7");

  std::expected<int, TypedError> good = 3;
  EXPECT_EQ(*with_context(good, "unused"), 3);
}

TEST(Error, MonadicHelpers) {
  Result<int> two = 2;
  auto doubled = map(two, [](int v) { return v * 2; });
  EXPECT_EQ(*doubled, 4);
  // The return type is spelled out because the two returns have different types.
  auto chained = and_then(two, [](int v) -> Result<std::string> {
    if (v > 1) return fail("too big");
    return std::string("ok");
  });
  ASSERT_FALSE(chained);
  EXPECT_EQ(chained.error().message(), "too big");
}

}  // namespace
}  // namespace tovan
