// The settings jemalloc reads before the program's first allocation. A server's busy
// spell leaves a few MB of blocks that outlive it, scattered among what its turns freed,
// and each keeps its page resident. So:
// - slabs of two pages for every small size: a block left holds two pages, not a slab of
//   up to seven; and each slab has a record of jemalloc's own that outlives it (it keeps
//   them for reuse and never gives them back), so one-page slabs made a busy spell's
//   records twice as many;
// - small thread caches (16 blocks a size, none above 1 KiB): blocks a thread cached are
//   handed out again much later and scatter the long-lived ones further;
// - freed pages go back to the system after a second, by one background thread that the
//   long-running commands start (os::give_back_free_memory_in_background), so an idle
//   server shrinks without being asked; giving them back at once instead made a long
//   history's turn half as fast again (each freed run of pages faulted in anew), so the
//   code that frees a large transient gives its pages back itself (a shell's output);
// - eight arenas, as glibc's heap has (main.cpp).
extern "C" {
[[gnu::used]] const char* malloc_conf =
    "max_background_threads:1,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:8,"
    "tcache_max:1024,tcache_nslots_small_max:16,slab_sizes:1-16384:2";
}
