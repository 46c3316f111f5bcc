#include "tovan/os/exit_removal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tovan/os/temp_file.hpp"

namespace tovan::os {
namespace {

namespace fs = std::filesystem;

// A registered path goes with its content; one taken off the list stays. A path listed
// twice and forgotten once is still listed, and a name never listed is forgotten without
// harm.
TEST(ExitRemoval, RemovesWhatIsStillListedAndLeavesWhatWasForgotten) {
  auto parent = TempFolder::create();
  ASSERT_TRUE(parent);
  const fs::path listed = parent->path() / "listed";
  const fs::path forgotten = parent->path() / "forgotten";
  const fs::path twice = parent->path() / "twice";
  for (const auto& p : {listed, forgotten, twice}) {
    fs::create_directories(p / "inner");
    std::ofstream(p / "inner" / "file") << "x";
  }
  remove_at_exit(listed);
  remove_at_exit(forgotten);
  remove_at_exit(twice);
  remove_at_exit(twice);
  forget_at_exit(forgotten);
  forget_at_exit(twice);
  forget_at_exit(parent->path() / "never");
  remove_exit_paths();
  EXPECT_FALSE(fs::exists(listed));
  EXPECT_TRUE(fs::exists(forgotten / "inner" / "file"));
  EXPECT_FALSE(fs::exists(twice));

  // The list was emptied: a second call removes nothing made since.
  fs::create_directories(listed);
  remove_exit_paths();
  EXPECT_TRUE(fs::exists(listed));
}

}  // namespace
}  // namespace tovan::os
