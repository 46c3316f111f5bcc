#pragma once

namespace tovan::os {

// Gives the heap's free pages back to the system now, whichever allocator the program
// runs on: jemalloc's arenas are purged at once instead of after their decay, glibc's
// heaps are trimmed.
void give_back_free_memory();

// Hands the blocks this thread's allocator cache holds back to their heap, where a purge
// can give their pages back; only the thread itself can. No-op on glibc's heap, whose
// thread caches malloc_trim does not reach either.
void flush_this_thread_cache();

// From now on freed pages go back to the system within a second, while the program waits
// too (jemalloc's background thread); glibc's heap has no such thread. For long-running
// programs: a short command would only pay for the thread's start.
void give_back_free_memory_in_background();

}  // namespace tovan::os
