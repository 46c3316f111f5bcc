#pragma once
// Pipe writes that report a closed reader as EPIPE instead of raising SIGPIPE, whatever
// the process does with that signal.

#include <sys/types.h>

#include <cstddef>

namespace tovan::os {

// As write(2), with SIGPIPE held back for this thread and a SIGPIPE caused by this write
// discarded.
ssize_t write_no_sigpipe(int fd, const void* data, std::size_t size);

// Sets or clears O_NONBLOCK; false on failure.
bool set_non_blocking(int fd, bool on);

}  // namespace tovan::os
