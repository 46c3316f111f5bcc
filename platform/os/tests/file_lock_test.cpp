/*
 * Checks that a file lock excludes other processes, that a blocking acquire waits for the holder,
 * and that a missing folder is reported. The competing side runs in a forked child, whose findings
 * come back through its exit code, a pipe or a marker file.
 */
#include "tovan/os/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tovan/os/temp_file.hpp"

namespace tovan::os {
namespace {

// Runs `body` in a forked child and returns its exit code.
template <class F>
int in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no expected code matches.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileLock, ExcludesAHolderInAnotherProcess) {
  auto dir = TempFolder::create();
  ASSERT_TRUE(dir);
  auto path = dir->path() / "secrets.yaml.lock";

  auto lock = FileLock::acquire(path);
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_TRUE(std::filesystem::exists(path));

  auto try_in_child = [&] {
    return in_child([&] {
      // Exit code 2 is an error, 1 means the lock was obtained, and 0 means that it is held
      // elsewhere. A lock taken here ends with the child.
      auto other = FileLock::try_acquire(path);
      if (!other) {
        return 2;
      }
      return other->has_value() ? 1 : 0;
    });
  };
  EXPECT_EQ(try_in_child(), 0) << "a second process took a held lock";
  lock->release();
  EXPECT_EQ(try_in_child(), 1) << "the released lock stayed taken";
}

TEST(FileLock, BlockingAcquireWaitsForTheHolder) {
  auto dir = TempFolder::create();
  ASSERT_TRUE(dir);
  auto path = dir->path() / "x.lock";
  auto marker = dir->path() / "released";

  // The pipe orders the two sides: the parent tries the lock only after the child has reported
  // holding it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto held = FileLock::acquire(path);
    char c = held ? 'y' : 'n';
    (void)::write(ready[1], &c, 1);
    // Holding on for a while lets the parent reach its acquire while the lock is still taken. The
    // marker is made before the exit, so an acquire that did not wait would find none.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::FILE* f = std::fopen(marker.c_str(), "w");
    if (f != nullptr) {
      std::fclose(f);
    }
    ::_exit(0);  // the lock goes with the process
  }
  ::close(ready[1]);
  char c = 0;
  // The parent closed its write end first, so a child that dies early gives end of input here
  // instead of a hang.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  auto lock = FileLock::acquire(path);
  ASSERT_TRUE(lock);
  // Granted only after the holder wrote its marker and went away.
  EXPECT_TRUE(std::filesystem::exists(marker));
  ::waitpid(pid, nullptr, 0);
}

TEST(FileLock, MissingFolderIsAnError) {
  // Only the lock file may be created, not the folder it belongs in.
  auto lock = FileLock::acquire("/nonexistent-folder-for-tovan/x.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(lock.error().display(),
            "Failed to open lock file /nonexistent-folder-for-tovan/x.lock: No such file or directory");
}

}  // namespace
}  // namespace tovan::os
