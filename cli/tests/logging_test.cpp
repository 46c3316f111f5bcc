#include "tovan/cli/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tovan/os/environment.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan {
namespace {

// The outcome cell is process-wide, so one test covers the first run and the calls after.
TEST(CliLogging, FirstOutcomeIsKeptForEveryCaller) {
  auto home = os::TempFolder::create();
  ASSERT_TRUE(home);
  std::ofstream(home->path() / "tovan") << "blocks the state folder";
  os::MapEnvironment env;
  env.set("XDG_STATE_HOME", home->path().string());
  env.set("HOME", home->path().string());

  std::vector<Result<>> outcomes(4);
  std::vector<std::thread> threads;
  for (auto& o : outcomes) {
    threads.emplace_back([&o, &env] { o = cli::logging::setup_logging(std::nullopt, env); });
  }
  for (auto& t : threads) t.join();
  ASSERT_FALSE(outcomes[0]);
  for (const auto& o : outcomes) {
    EXPECT_EQ(o, outcomes[0]);
  }

  // Once the folder could be made, a later call still reports the first failure.
  std::filesystem::remove(home->path() / "tovan");
  auto again = cli::logging::setup_logging(std::nullopt, env);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), outcomes[0].error());
  EXPECT_FALSE(std::filesystem::exists(home->path() / "tovan" / "logs"));
}

}  // namespace
}  // namespace tovan
