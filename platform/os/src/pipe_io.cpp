/*
 * Writes to a descriptor without letting a closed reader raise SIGPIPE in the program, and
 * switches non-blocking mode on or off.
 */
#include "tovan/os/pipe_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tovan::os {

ssize_t write_no_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);

  // A SIGPIPE already pending belongs to someone else and must survive.
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  // The SIGPIPE of a failed write is now pending on this thread. It must be taken before the old
  // mask returns, or it would be delivered then; the zero timeout keeps this from waiting.
  if (n < 0 && saved == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The signal calls may have changed errno, and callers need the one from write.
  errno = saved;
  return n;
}

bool set_non_blocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    return false;
  }
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace tovan::os
