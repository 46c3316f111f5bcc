#include "tovan/log/log_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace tovan::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::TempDir;

// A fixed "now" with a sub-second part, so the threshold test is exact to the nanosecond.
const SystemTime kNow = SystemTime(seconds(1'750'000'000) + nanoseconds(123'456'789));

// Sets the entry's own modification time; a link keeps its target untouched.
void set_mtime(const fs::path& p, SystemTime t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

void write_file(const fs::path& p) { std::ofstream(p) << "x"; }

// Makes a folder with a file in it, modified at `t` (after its contents, which touch it).
fs::path old_folder(const fs::path& p, SystemTime t) {
  fs::create_directories(p);
  write_file(p / "20240101_000000.log");
  set_mtime(p, t);
  return p;
}

TEST(LogFolder, LaysOutFolderAndFileNames) {
  const fs::path root = log_root("/state");
  EXPECT_EQ(root, fs::path("/state/logs"));
  const auto day = format_local(kNow, "%Y-%m-%d");
  EXPECT_EQ(dated_log_folder(root, "cli", kNow), fs::path("/state/logs/cli") / day);
  const auto stamp = format_local(kNow, "%Y%m%d_%H%M%S");
  EXPECT_EQ(log_file_name(std::nullopt, kNow), stamp + ".log");
  EXPECT_EQ(log_file_name("mcp-memory", kNow), stamp + "-mcp-memory.log");
}

TEST(LogFolder, RemovesOnlyFoldersStrictlyOlderThanFourteenDays) {
  TempDir dir;
  const fs::path cli = dir.path() / "cli";
  const auto threshold = kNow - kLogRetention;
  old_folder(cli / "2099-01-01", threshold - days(1));                   // 15 days: any name goes
  old_folder(cli / "just-over", threshold - nanoseconds(1));
  old_folder(cli / "1999-01-01", threshold + days(1));                   // 13 days: stays
  old_folder(cli / "at-threshold", threshold);                           // not strictly older
  fs::create_directories(cli / "nested-old" / "deep" / "deeper");
  write_file(cli / "nested-old" / "deep" / "deeper" / "f");
  set_mtime(cli / "nested-old", threshold - days(20));
  write_file(cli / "old-file.log");
  set_mtime(cli / "old-file.log", kNow - days(30));

  remove_stale_log_folders(cli, kNow);

  EXPECT_FALSE(fs::exists(cli / "2099-01-01"));
  EXPECT_FALSE(fs::exists(cli / "just-over"));
  EXPECT_FALSE(fs::exists(cli / "nested-old"));
  EXPECT_TRUE(fs::exists(cli / "1999-01-01" / "20240101_000000.log"));
  EXPECT_TRUE(fs::exists(cli / "at-threshold" / "20240101_000000.log"));
  EXPECT_TRUE(fs::exists(cli / "old-file.log"));
}

TEST(LogFolder, NeverDeletesThroughALink) {
  TempDir dir;
  const fs::path cli = dir.path() / "logs" / "cli";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(cli);
  fs::create_directories(outside / "keep");
  write_file(outside / "keep" / "precious");
  write_file(outside / "precious");
  set_mtime(outside, kNow - days(60));  // the target is old as well

  // A stale link to an outside folder, listed with an old time of its own.
  fs::create_directory_symlink(outside, cli / "linked");
  set_mtime(cli / "linked", kNow - days(60));
  // A stale real folder holding a link to the outside folder.
  old_folder(cli / "old", kNow - days(60));
  fs::create_directory_symlink(outside, cli / "old" / "escape");
  fs::create_symlink(outside / "precious", cli / "old" / "file-link");
  set_mtime(cli / "old", kNow - days(60));

  remove_stale_log_folders(cli, kNow);

  EXPECT_FALSE(fs::exists(cli / "old"));
  EXPECT_TRUE(fs::is_symlink(cli / "linked"));
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious"));
  EXPECT_TRUE(fs::exists(outside / "precious"));

  // A component folder that is itself a link is not cleaned at all.
  const fs::path alias = dir.path() / "logs" / "alias";
  fs::create_directory_symlink(dir.path(), alias);
  remove_stale_log_folders(alias, kNow);
  EXPECT_TRUE(fs::exists(outside / "keep" / "precious"));
}

TEST(LogFolder, MissingFolderIsSkipped) {
  TempDir dir;
  remove_stale_log_folders(dir.path() / "absent", kNow);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace tovan::log
