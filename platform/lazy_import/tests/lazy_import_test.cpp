#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
long probe_weighted(long, long, long, long, long, long, long, long);
double probe_mixed(double, int, double, double, double, double, double, double, double, double);
int probe_format(char*, unsigned long, const char*, ...);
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
  void* handle = dlopen(TOVAN_LAZY_PROBE, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Each check runs in a fresh process, where no stub has been bound yet.
class LazyImport : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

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
  EXPECT_EXIT(newer_answer(), ::testing::ExitedWithCode(1),
              "Error: Failed to load .*tovan_lazy_older.so: it has no function newer_answer");
}

}  // namespace
