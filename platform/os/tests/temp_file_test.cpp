/*
 * Checks that temporary files and folders are private to their owner and vanish when the owning
 * object is destroyed, unless ownership was given up or moved. Paths are copied out of inner
 * scopes, so that the disk can be examined after the owners are gone.
 */
#include "tovan/os/temp_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace tovan::os {
namespace {

namespace fs = std::filesystem;

mode_t permissions_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(TempFile, UniquePrivateAndRemovedOnRelease) {
  fs::path kept;
  fs::path gone;
  {
    auto a = TempFile::create(temp_folder(), "tovan-test-", ".json");
    auto b = TempFile::create(temp_folder(), "tovan-test-", ".json");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_TRUE(a->path().filename().string().starts_with("tovan-test-"));
    EXPECT_EQ(a->path().extension(), ".json");
    EXPECT_EQ(permissions_of(a->path()), 0600u);
    EXPECT_EQ(fs::file_size(a->path()), 0u);
    gone = a->path();
    // keep hands the path to the caller and empties the object's own, so b's destructor leaves the
    // file alone. The test must then delete it itself.
    kept = b->keep();
    EXPECT_TRUE(b->path().empty());
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(kept));
  fs::remove(kept);

  // The folder to hold the file is not created on demand.
  auto missing = TempFile::create("/nonexistent-folder-for-tovan");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

TEST(TempFolder, RemovedWithItsContentButNotThroughLinks) {
  auto outside = TempFolder::create();
  ASSERT_TRUE(outside);
  std::ofstream(outside->path() / "precious") << "x";
  fs::path inner_path;
  {
    auto dir = TempFolder::create();
    ASSERT_TRUE(dir);
    inner_path = dir->path();
    EXPECT_EQ(permissions_of(inner_path), 0700u);
    fs::create_directories(inner_path / "a" / "b");
    std::ofstream(inner_path / "a" / "b" / "f") << "data";
    // A removal that followed this link would delete "precious" in the other folder; only the link
    // itself may go.
    fs::create_directory_symlink(outside->path(), inner_path / "link");
  }
  EXPECT_FALSE(fs::exists(inner_path));
  EXPECT_TRUE(fs::exists(outside->path() / "precious"));

  auto moved = TempFolder::create();
  ASSERT_TRUE(moved);
  fs::path p = moved->path();
  // After the move only the new owner is responsible for the folder, and the move itself must not
  // remove it.
  TempFolder other = std::move(*moved);
  EXPECT_TRUE(fs::exists(p));
  other.remove();
  EXPECT_FALSE(fs::exists(p));
}

}  // namespace
}  // namespace tovan::os
