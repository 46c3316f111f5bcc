#include "tovan/os/free_memory.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <cstddef>

namespace tovan::os {
namespace {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's control entry, when the program is linked with it or it is preloaded; the
// sanitizers' heaps and glibc's have none.
Mallctl jemalloc_control() {
  static const auto found = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
  return found;
}

// Every arena at once (jemalloc's MALLCTL_ARENAS_ALL).
constexpr const char* kPurgeAllArenas = "arena.4096.purge";

}  // namespace

void give_back_free_memory() {
  if (auto* control = jemalloc_control()) {
    // This thread's cache holds blocks that would keep their pages.
    (void)control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    (void)control(kPurgeAllArenas, nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

void give_back_free_memory_in_background() {
  if (auto* control = jemalloc_control()) {
    bool on = true;
    (void)control("background_thread", nullptr, nullptr, &on, sizeof on);
  }
}

}  // namespace tovan::os
