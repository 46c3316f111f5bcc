// Functions whose results depend on every argument and its position: a stub that lost or
// moved a register on its way to the library shows in the result.
#include <stdarg.h>
#include <stdio.h>

long probe_weighted(long a, long b, long c, long d, long e, long f, long g, long h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

double probe_mixed(double a, int b, double c, double d, double e, double f, double g, double h, double i, double j) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j;
}

int probe_format(char* out, unsigned long size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

struct probe_triple {
  long a, b, c;
};

struct probe_triple probe_spread(long x) {
  struct probe_triple t = {x, x * 10, x * 100};
  return t;
}

int probe_apply(int (*f)(int), int x) { return f(x) + 1; }
