#include "tovan/os/long_lived_heap.hpp"

#include "jemalloc_control.hpp"

#include <optional>

namespace tovan::os {
namespace {

// The arena made for long-lived tables, once per process; none without jemalloc or when
// it cannot make one.
std::optional<unsigned> long_lived_arena(detail::Mallctl control) {
  static const std::optional<unsigned> arena = [control]() -> std::optional<unsigned> {
    unsigned index = 0;
    std::size_t size = sizeof index;
    if (control("arenas.create", &index, &size, nullptr, 0) != 0) return std::nullopt;
    return index;
  }();
  return arena;
}

}  // namespace

LongLivedHeap::LongLivedHeap() {
  auto* control = detail::jemalloc_control();
  if (control == nullptr) return;
  const auto arena = long_lived_arena(control);
  if (!arena) return;
  unsigned wanted = *arena;
  std::size_t size = sizeof previous_;
  // The thread's cache holds blocks of the turns' arenas: emptied so that none of them
  // is handed out in the scope.
  (void)control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  switched_ = control("thread.arena", &previous_, &size, &wanted, sizeof wanted) == 0;
}

LongLivedHeap::~LongLivedHeap() {
  if (!switched_) return;
  auto* control = detail::jemalloc_control();
  // And now of the long-lived arena, which the turns' blocks must not take up.
  (void)control("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  (void)control("thread.arena", nullptr, nullptr, &previous_, sizeof previous_);
}

}  // namespace tovan::os
