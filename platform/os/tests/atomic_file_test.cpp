/*
 * Checks the atomic file writers against a real folder: content, permission bits, symbolic links
 * and what remains after a failed write. The fixture hands each test a fresh temporary folder, and
 * the helpers read back bytes, mode and sorted names from it. Comparing the full list of names is
 * how a leftover temporary shows up, since it would add an entry. Two tests fork, so that a
 * file-size limit and a competing writer stay out of the test process.
 */
#include "tovan/os/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tovan/os/temp_file.hpp"

namespace tovan::os {
namespace {

namespace fs = std::filesystem;

// Binary mode and a whole-buffer copy keep embedded NUL bytes. A file that cannot be opened reads
// as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file-type bits, so the result compares directly with values such as 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Directory iteration has no defined order, hence the sort before comparing.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class AtomicFile : public ::testing::Test {
protected:
  // A fatal failure here makes the test framework skip the test body, so dir() is not reached with
  // an empty optional.
  void SetUp() override {
    auto d = TempFolder::create();
    ASSERT_TRUE(d);
    dir_.emplace(std::move(*d));
  }
  fs::path dir() const { return dir_->path(); }
  std::optional<TempFolder> dir_;
};

TEST_F(AtomicFile, PrivateWriteIsOwnerOnlyAndLeavesNoTemporary) {
  // "sub" does not exist yet, so the write has to make the parent folder as well.
  auto target = dir() / "sub" / "secrets.yaml";
  ASSERT_TRUE(write_private_file(target, "a: 1\n"));
  EXPECT_EQ(read_file(target), "a: 1\n");
  EXPECT_EQ(mode_of(target), 0600u);
  // Replacing a world-readable file makes it private too.
  ::chmod(target.c_str(), 0644);
  // The explicit length matters: without it the string would end at the NUL, after "b".
  ASSERT_TRUE(write_private_file(target, std::string("b\0c", 3)));
  EXPECT_EQ(read_file(target), std::string("b\0c", 3));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"secrets.yaml"});
}

TEST_F(AtomicFile, GeneralWriteSetsTheModeExactly) {
  auto target = dir() / "config.yaml";
  // Under mask 077 an ordinary create would turn 0644 into 0600. The old mask is put back before
  // the assertion, because a failed ASSERT returns at once and would leave the mask changed for
  // later tests.
  mode_t old = ::umask(077);
  auto r = write_file_atomic(target, "x", fs::perms(0644));
  ::umask(old);
  ASSERT_TRUE(r);
  EXPECT_EQ(mode_of(target), 0644u);
}

// What the umask leaves of 0666, read without disturbing the mask.
TEST_F(AtomicFile, NewFileModeIsWhatTheUmaskLeaves) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}, mode_t{0}}) {
    const mode_t old = ::umask(mask);
    const auto mode = new_file_mode();
    // umask can only be read by setting it, so this one call both restores the old mask and
    // reports the one new_file_mode left behind.
    const mode_t after = ::umask(old);
    // For mask 027 this is 0666 & ~027 = 0640.
    EXPECT_EQ(static_cast<mode_t>(mode), 0666 & ~mask) << std::oct << mask;
    EXPECT_EQ(after, mask) << std::oct << mask;
  }
}

TEST_F(AtomicFile, LinkIsFollowedOnceAndKept) {
  auto real = dir() / "real.yaml";
  ASSERT_TRUE(write_private_file(real, "old"));
  // The link text is relative, so it must be resolved against the link's own folder, not the
  // working folder.
  fs::create_symlink("real.yaml", dir() / "link.yaml");
  ASSERT_TRUE(write_private_file(dir() / "link.yaml", "new"));
  EXPECT_TRUE(fs::is_symlink(dir() / "link.yaml"));
  EXPECT_EQ(read_file(real), "new");

  // link2.yaml leads to link.yaml and then real.yaml: two levels, one more than is followed.
  fs::create_symlink("link.yaml", dir() / "link2.yaml");
  auto r = write_private_file(dir() / "link2.yaml", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "Too many symlink levels (or a cycle) while resolving private file path: " +
                (dir() / "link2.yaml").string());
  EXPECT_EQ(read_file(real), "new");

  fs::create_symlink("cycle", dir() / "cycle");
  EXPECT_FALSE(write_private_file(dir() / "cycle", "x"));
}

TEST_F(AtomicFile, FailedWriteLeavesTargetAndNoTemporary) {
  auto target = dir() / "t";
  ASSERT_TRUE(write_private_file(target, "keep"));

  // A write cut short (the file-size limit, even for root) must not reach the target.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 16 bytes fails with EFBIG instead of ending the child.
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = write_private_file(target, std::string(100, 'x'));
    ::_exit(!r && r.error().code == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"t"});

  // A folder at the target refuses the rename; the temporary file is removed.
  fs::create_directory(dir() / "d");
  auto r = write_private_file(dir() / "d", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().what.starts_with("Failed to rename ")) << r.error().display();
  EXPECT_EQ(names_in(dir()), (std::vector<std::string>{"d", "t"}));
}

TEST_F(AtomicFile, ReaderNeverSeesAPartialFile) {
  auto target = dir() / "big";
  // Each version is one repeated letter, so a mixture or a short read equals neither string.
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  ASSERT_TRUE(write_file_atomic(target, a));
  pid_t pid = ::fork();
  if (pid == 0) {
    for (int i = 0; i < 40; ++i) {
      if (!write_file_atomic(target, i % 2 ? a : b)) {
        ::_exit(1);
      }
    }
    ::_exit(0);
  }
  int bad = 0;
  int status = 0;
  // WNOHANG returns 0 while the writer runs, so reads keep overlapping its replacements until it
  // exits.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    std::string got = read_file(target);
    if (got != a && got != b) {
      ++bad;
    }
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace tovan::os
