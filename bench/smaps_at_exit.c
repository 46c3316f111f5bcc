// Preloaded into the program by bench/turn_memory.sh: at exit, copies the process's
// memory map with resident sizes (/proc/self/smaps) and its peak (VmHWM) to the file
// named by TOVAN_SMAPS_OUT.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static void copy(const char* from, int to) {
  int in = open(from, O_RDONLY);
  if (in < 0) return;
  char buf[65536];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    if (write(to, buf, (size_t)n) != n) break;
  }
  close(in);
}

__attribute__((destructor)) static void dump(void) {
  const char* path = getenv("TOVAN_SMAPS_OUT");
  if (path == NULL) return;
  int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) return;
  copy("/proc/self/status", out);
  copy("/proc/self/smaps", out);
  close(out);
}
