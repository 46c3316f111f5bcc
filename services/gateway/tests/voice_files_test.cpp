#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/gateway/telegram_gateway.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::gateway {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write(const fs::path& p, std::chrono::system_clock::time_point written) {
  std::ofstream(p) << "audio";
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(written.time_since_epoch()).count();
  struct timespec times[2] = {{secs, 0}, {secs, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

TEST(VoiceFiles, SavedFilesAreTrackedAndRemovedAfterAnHourOnlyWhileTheyAreTheSameFile) {
  auto folder = *os::TempFolder::create();
  const auto now = std::chrono::system_clock::now();
  fs::path kept, replaced;
  {
    VoiceFileRegistry registry;
    registry.folder = folder.path();
    auto fresh = save_voice_file(registry, "one", std::string("audio/ogg; codecs=opus"));
    auto old = save_voice_file(registry, "two", std::string("audio/mpeg"));
    auto swapped = save_voice_file(registry, "three", std::nullopt);
    ASSERT_TRUE(fresh && old && swapped);
    EXPECT_EQ(fresh->extension(), ".ogg");
    EXPECT_EQ(old->extension(), ".mp3");
    EXPECT_TRUE(fresh->filename().string().starts_with("tovan_voice_"));
    registry.entries[1].created = now - 61min;
    registry.entries[2].created = now - 61min;
    // Someone put another file in its place: not ours to remove. (Made before the old one
    // goes, so the file system cannot hand it the old one's number again.)
    write(fs::path(swapped->string() + ".new"), now);
    fs::rename(fs::path(swapped->string() + ".new"), *swapped);
    ASSERT_TRUE(clean_voice_files(registry, now));
    EXPECT_TRUE(fs::exists(*fresh));
    EXPECT_FALSE(fs::exists(*old));
    EXPECT_TRUE(fs::exists(*swapped));
    EXPECT_EQ(registry.entries.size(), 1u);
    kept = *fresh;
    replaced = *swapped;
  }
  // Released, the registry takes what it still tracks with it.
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(replaced));
}

// Makes `file` impossible to remove (or possible again): the immutable flag for root,
// who may remove from any folder, a folder without write permission otherwise.
bool pin(const fs::path& file, bool pinned) {
  if (::geteuid() != 0) {
    fs::permissions(file.parent_path(), fs::perms::owner_write, pinned ? fs::perm_options::remove : fs::perm_options::add);
    return true;
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = pinned ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

TEST(VoiceFiles, AnOldFileThatCannotBeRemovedStaysTrackedForTheNextPass) {
  auto folder = *os::TempFolder::create();
  const auto now = std::chrono::system_clock::now();
  VoiceFileRegistry registry;
  registry.folder = folder.path();
  auto stuck = save_voice_file(registry, "one", std::nullopt);
  auto later = save_voice_file(registry, "two", std::nullopt);
  ASSERT_TRUE(stuck && later);
  registry.entries[0].created = now - 61min;
  ASSERT_TRUE(pin(*stuck, true)) << "the file system cannot keep a file from removal";
  const bool cleaned = clean_voice_files(registry, now).has_value();
  ASSERT_TRUE(pin(*stuck, false));
  ASSERT_TRUE(cleaned);
  EXPECT_TRUE(fs::exists(*stuck));
  ASSERT_EQ(registry.entries.size(), 2u);
  EXPECT_EQ(registry.entries[0].path, *stuck);  // still the older one, first

  ASSERT_TRUE(clean_voice_files(registry, now));
  EXPECT_FALSE(fs::exists(*stuck));
  ASSERT_EQ(registry.entries.size(), 1u);
  EXPECT_EQ(registry.entries[0].path, *later);
}

TEST(VoiceFiles, TheSweepTakesOnlyOldFilesOfTheVoiceNameForms) {
  auto folder = *os::TempFolder::create();
  const auto now = std::chrono::system_clock::now();
  const fs::path dir = folder.path();
  // [name, written, removed]
  const std::vector<std::tuple<std::string, std::chrono::system_clock::time_point, bool>> cases = {
      {"tovan_voice_aB3xY9.ogg", now - 2h, true},
      {"tovan_voice_aB3xY9.wav", now - 10min, false},
      {"tovan_voice_aB3x.ogg", now - 2h, false},
      {"tovan_voice_aB3xY9.", now - 2h, false},
      {"tovan_voice_aB3xY9.o.g", now - 2h, false},
      {"Tovan_voice_aB3xY9.ogg", now - 2h, false},
      {"tovan_voice_aB3xY9.abcdefghijklmnop", now - 2h, true},
      {"tovan_voice_aB3xY9.abcdefghijklmnopq", now - 2h, false},
  };
  for (const auto& [name, written, removed] : cases) write(dir / name, written);
  fs::create_directory(dir / "tovan_voice_dirdir.ogg");
  fs::create_directories(dir / "tovan_voice");
  write(dir / "tovan_voice" / "voice_0f8fad5b-d9cb-469f-a165-70867728950e.wav", now - 2h);
  write(dir / "tovan_voice" / "voice_0f8fad5bd9cb-469f-a165-70867728950e.wav", now - 2h);
  VoiceFileRegistry registry;
  registry.folder = dir;
  ASSERT_TRUE(clean_voice_files(registry, now));
  for (const auto& [name, written, removed] : cases) EXPECT_EQ(fs::exists(dir / name), !removed) << name;
  EXPECT_TRUE(fs::is_directory(dir / "tovan_voice_dirdir.ogg"));
  EXPECT_FALSE(fs::exists(dir / "tovan_voice" / "voice_0f8fad5b-d9cb-469f-a165-70867728950e.wav"));
  EXPECT_TRUE(fs::exists(dir / "tovan_voice" / "voice_0f8fad5bd9cb-469f-a165-70867728950e.wav"));
  EXPECT_TRUE(fs::is_directory(dir / "tovan_voice"));
}

TEST(VoiceFiles, ALegacyFolderThatIsALinkIsLeftAlone) {
  auto folder = *os::TempFolder::create();
  auto elsewhere = *os::TempFolder::create();
  const auto now = std::chrono::system_clock::now();
  const fs::path victim = elsewhere.path() / "voice_0f8fad5b-d9cb-469f-a165-70867728950e.wav";
  write(victim, now - 2h);
  fs::create_directory_symlink(elsewhere.path(), folder.path() / "tovan_voice");
  VoiceFileRegistry registry;
  registry.folder = folder.path();
  ASSERT_TRUE(clean_voice_files(registry, now));
  EXPECT_TRUE(fs::exists(victim));
}

}  // namespace
}  // namespace tovan::gateway
