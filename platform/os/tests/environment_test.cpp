/*
 * Checks variable lookup, changes and listing, first on an in-memory map and then on the process
 * environment, and that a copy of the latter lists the same variables.
 */
#include "tovan/os/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovan::os {
namespace {

TEST(MapEnvironment, GetSetRemoveAndEmptyValues) {
  MapEnvironment env{{"A", "1"}, {"EMPTY", ""}};
  EXPECT_EQ(env.get("A"), "1");
  // Set but empty differs from unset: get returns "" here, while get_non_empty treats both as
  // absent.
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get_non_empty("EMPTY"), std::nullopt);
  EXPECT_EQ(env.get("B"), std::nullopt);
  env.set("B", "2").set("A", "3").remove("EMPTY");
  using Vars = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(env.all(), (Vars{{"A", "3"}, {"B", "2"}}));
}

TEST(ProcessEnvironment, ReadsTheLiveEnvironment) {
  ASSERT_EQ(::setenv("TOVAN_OS_TEST_VAR", "x=y", 1), 0);
  const Environment& env = process_environment();
  // The value itself contains "=", so an entry must be split at its first "=" only.
  EXPECT_EQ(env.get("TOVAN_OS_TEST_VAR"), "x=y");
  auto all = env.all();
  EXPECT_NE(std::find(all.begin(), all.end(), std::pair<std::string, std::string>("TOVAN_OS_TEST_VAR", "x=y")),
            all.end());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  ::unsetenv("TOVAN_OS_TEST_VAR");
  // The same env object sees the removal, so values are not cached from the earlier call.
  EXPECT_EQ(env.get("TOVAN_OS_TEST_VAR"), std::nullopt);
  // Names that can never be set are answered without asking getenv a different question.
  EXPECT_EQ(env.get("TOVAN_OS_TEST_VAR=x"), std::nullopt);
  EXPECT_EQ(env.get(""), std::nullopt);

  MapEnvironment copy = MapEnvironment::copy_of(env);
  EXPECT_EQ(copy.all(), env.all());
}

}  // namespace
}  // namespace tovan::os
