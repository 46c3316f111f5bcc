#include "tovan/os/free_memory.hpp"

#include "jemalloc_control.hpp"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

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
    // Freed pages wait a second before they go, in every arena and in those made later.
    ssize_t decay_ms = 1000;
    (void)control("arenas.dirty_decay_ms", nullptr, nullptr, &decay_ms, sizeof decay_ms);
    unsigned arenas = 0;
    std::size_t size = sizeof arenas;
    if (control("arenas.narenas", &arenas, &size, nullptr, 0) != 0) arenas = 0;
    for (unsigned i = 0; i < arenas; ++i) {
      const std::string name = "arena." + std::to_string(i) + ".dirty_decay_ms";
      (void)control(name.c_str(), nullptr, nullptr, &decay_ms, sizeof decay_ms);
    }
    bool on = true;
    (void)control("background_thread", nullptr, nullptr, &on, sizeof on);
  }
}

}  // namespace tovan::os
