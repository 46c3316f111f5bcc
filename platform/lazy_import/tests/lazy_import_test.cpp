/*
 * Tests lazy binding by calling functions through their stubs and by calling the binder directly.
 * Since binding and loading change the state of the whole process, each scenario runs as an exit
 * test in a child process and reports through its exit code: 0 for success, or a number that tells
 * which step failed. Asking the loader whether a library is already open shows when it was opened.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tovan/lazy_import/lazy_import.hpp"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
// The signatures are chosen to strain a stub that must pass arguments on untouched. Under the
// x86-64 System V convention, for example, eight longs exceed the six integer registers, so the
// last two travel on the stack.
long probe_weighted(long, long, long, long, long, long, long, long);
// Nine doubles are one more than the eight vector registers of that convention, and the int among
// them uses the other register class.
double probe_mixed(double, int, double, double, double, double, double, double, double, double);
int probe_format(char*, unsigned long, const char*, ...);
// Three longs are too large to return in registers on x86-64 System V; the caller passes a hidden
// pointer for the result, which the stub has to preserve as well.
struct probe_triple {
  long a, b, c;
};
probe_triple probe_spread(long);
int probe_apply(int (*)(int), int);
int absent_answer();
int newer_answer();
}

namespace {

int twice(int x) { return 2 * x; }

bool probe_loaded() {
  // RTLD_NOLOAD gives a handle only if the library is already open, so asking does not load it.
  void* handle = dlopen(TOVAN_LAZY_PROBE, RTLD_NOW | RTLD_NOLOAD);
  // A successful dlopen adds a reference even with RTLD_NOLOAD; this gives it back.
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Each check runs in a fresh process, where no stub has been bound yet.
class LazyImport : public ::testing::Test {
 protected:
  // The "threadsafe" style starts the test binary anew for each exit test instead of only forking,
  // so the child does not inherit bound slots.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The expected sums weight each argument by its position, so a swapped or lost argument changes
// the result: 1*1 + 2*2 + ... + 8*8 is 204, and the reversed call gives 8*1 + 7*2 + ... + 1*8,
// which is 120.
TEST_F(LazyImport, TheLibraryOpensAtTheFirstCallAndEveryArgumentArrives) {
  EXPECT_EXIT(
      {
        if (probe_loaded()) std::_Exit(10);
        if (probe_weighted(1, 2, 3, 4, 5, 6, 7, 8) != 204) std::_Exit(11);
        if (!probe_loaded()) std::_Exit(12);
        if (probe_weighted(8, 7, 6, 5, 4, 3, 2, 1) != 120) std::_Exit(13);  // bound now
        if (probe_mixed(1.5, 2, 3, 4, 5, 6, 7, 8, 9, 10.25) != 1.5 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81 + 102.5) {
          std::_Exit(14);
        }
        char text[64];
        int n = probe_format(text, sizeof text, "%d %.2f %s %.1f", 7, 2.5, "x", 3.25);
        if (n != 12 || std::strcmp(text, "7 2.50 x 3.2") != 0) std::_Exit(15);
        probe_triple t = probe_spread(3);
        if (t.a != 3 || t.b != 30 || t.c != 300) std::_Exit(16);
        if (probe_apply(&twice, 20) != 41) std::_Exit(17);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LazyImport, ThreadsThatCallAnUnboundStubAtOnceAllReachTheFunction) {
  EXPECT_EXIT(
      {
        std::atomic<bool> go{false};
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
          // The index is captured by value because the loop goes on changing it. Each thread spins
          // until go is set, so that the first calls fall close together while the stub may still
          // be unbound.
          threads.emplace_back([&, i] {
            while (!go.load()) {
            }
            for (int k = 0; k < 100; ++k) {
              if (probe_apply(&twice, i + k) != 2 * (i + k) + 1) wrong.fetch_add(1);
            }
          });
        }
        go.store(true);
        for (auto& t : threads) t.join();
        std::_Exit(wrong.load() == 0 ? 0 : 20);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LazyImport, AMissingLibraryOrFunctionEndsTheProcessNamingIt) {
  EXPECT_EXIT(absent_answer(), ::testing::ExitedWithCode(1),
              "Error: Failed to load libtovan-lazy-import-absent.so: .*cannot open shared object file");
  // Here the library opens but lacks the function, so the error comes from the symbol lookup and
  // not from loading.
  EXPECT_EXIT(newer_answer(), ::testing::ExitedWithCode(1),
              "Error: Failed to load .*tovan_lazy_older.so: it has no function newer_answer");
}

bool library_loaded(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// libcurl's start-up calls OpenSSL's and libssh2's: both are answered without opening
// either library, which opens at its first real call, started as asked.
TEST_F(LazyImport, TheTlsAndSshStartUpCallsWaitForTheLibrarysFirstRealCall) {
  // One slot variable can serve every call, because the test calls the returned address. The
  // held-back start-up functions leave the slot alone, and their results, 1 for OpenSSL and 0 for
  // libssh2, are what each library uses for success.
  EXPECT_EXIT(
      {
        if (library_loaded("libssl.so.3") || library_loaded("libssh2.so.1")) std::_Exit(10);
        void* slot = nullptr;
        auto* ssl_start = reinterpret_cast<int (*)(std::uint64_t, const void*)>(
            tovan_lazy_import_bind("libssl.so.3", "OPENSSL_init_ssl", &slot));
        if (ssl_start == nullptr || ssl_start(0, nullptr) != 1) std::_Exit(11);
        auto* ssh_start = reinterpret_cast<int (*)(int)>(tovan_lazy_import_bind("libssh2.so.1", "libssh2_init", &slot));
        auto* ssh_end = reinterpret_cast<void (*)()>(tovan_lazy_import_bind("libssh2.so.1", "libssh2_exit", &slot));
        if (ssh_start == nullptr || ssh_start(0) != 0) std::_Exit(12);
        ssh_end();
        if (library_loaded("libssl.so.3") || library_loaded("libssh2.so.1")) std::_Exit(13);

        auto* tls_method = reinterpret_cast<const void* (*)()>(tovan_lazy_import_bind("libssl.so.3", "TLS_method", &slot));
        if (!library_loaded("libssl.so.3") || tls_method() == nullptr) std::_Exit(14);
        // Once open, the start-up call is the library's own.
        if (tovan_lazy_import_bind("libssl.so.3", "OPENSSL_init_ssl", &slot) != slot) std::_Exit(15);
        auto* version = reinterpret_cast<const char* (*)(int)>(tovan_lazy_import_bind("libssh2.so.1", "libssh2_version", &slot));
        if (!library_loaded("libssh2.so.1") || version(0) == nullptr) std::_Exit(16);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
