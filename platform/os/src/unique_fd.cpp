#include "tovan/os/unique_fd.hpp"

#include <unistd.h>

namespace tovan::os {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    // Linux releases the descriptor even when close reports EINTR: never retry.
    ::close(fd_);
  }
  fd_ = fd;
}

}  // namespace tovan::os
