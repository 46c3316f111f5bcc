#pragma once

#include <cstddef>

namespace tovan::os::detail {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// jemalloc's control entry, when the program is linked with it or it is preloaded; the
// sanitizers' heaps and glibc's have none.
Mallctl jemalloc_control();

}  // namespace tovan::os::detail
