// Reads valgrind lackey's memory trace on standard input and prints, once each, the
// 64-byte lines of data accesses between two addresses (hex), for scripts/symbol_order.sh.
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: data_lines <low hex> <high hex>\n");
    return 2;
  }
  const unsigned long lo = strtoul(argv[1], NULL, 16);
  const unsigned long hi = strtoul(argv[2], NULL, 16);
  if (hi <= lo) return 2;
  unsigned char* seen = calloc((hi - lo) / 64 + 1, 1);
  if (seen == NULL) return 1;
  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    // " L addr,size", " S addr,size", " M addr,size"; instruction lines start with "I".
    if (line[0] != ' ' || (line[1] != 'L' && line[1] != 'S' && line[1] != 'M')) continue;
    const unsigned long a = strtoul(line + 3, NULL, 16);
    if (a < lo || a >= hi) continue;
    const unsigned long k = (a - lo) / 64;
    if (!seen[k]) {
      seen[k] = 1;
      printf("%lx\n", a & ~63UL);
    }
  }
  free(seen);
  return 0;
}
