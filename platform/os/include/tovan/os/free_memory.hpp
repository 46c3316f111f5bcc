#pragma once

namespace tovan::os {

// Gives the heap's free pages back to the system now, whichever allocator the program
// runs on: jemalloc's arenas are purged at once instead of after their decay, glibc's
// heaps are trimmed.
void give_back_free_memory();

}  // namespace tovan::os
