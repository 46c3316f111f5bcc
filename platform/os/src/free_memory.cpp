#include "tovan/os/free_memory.hpp"

#include "jemalloc_control.hpp"

#include <dlfcn.h>
#include <malloc.h>

namespace tovan::os {
namespace detail {

Mallctl jemalloc_control() {
  static const auto found = reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
  return found;
}

}  // namespace detail

namespace {

// Every arena at once (jemalloc's MALLCTL_ARENAS_ALL).
constexpr const char* kPurgeAllArenas = "arena.4096.purge";

}  // namespace

void give_back_free_memory() {
  if (auto* control = detail::jemalloc_control()) {
    // This thread's cache holds blocks that would keep their pages.
    (void)control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    (void)control(kPurgeAllArenas, nullptr, nullptr, nullptr, 0);
    return;
  }
  ::malloc_trim(0);
}

void flush_this_thread_cache() {
  if (auto* control = detail::jemalloc_control()) {
    (void)control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  }
}

void give_back_free_memory_in_background() {
  if (auto* control = detail::jemalloc_control()) {
    bool on = true;
    (void)control("background_thread", nullptr, nullptr, &on, sizeof on);
  }
}

}  // namespace tovan::os
