#include "tovan/lazy_import/lazy_import.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// libcurl's global start-up starts every TLS and SSH backend it has, so a run that only
// speaks plain HTTP would open OpenSSL and libssh2 (3.5 MiB of pages) for these two calls
// alone. They are held back, answered with success, and made for real just before the
// first other call into their library; both libraries also start themselves on first use.
constexpr const char* kSsl = "libssl.so.3";
constexpr const char* kSsh = "libssh2.so.1";
std::atomic<bool> ssl_start_wanted{false};
std::atomic<std::uint64_t> ssl_start_options{0};
std::atomic<bool> ssh_start_wanted{false};
std::atomic<int> ssh_start_flags{0};
std::atomic<bool> ssl_opened{false};
std::atomic<bool> ssh_opened{false};

extern "C" int held_openssl_init_ssl(std::uint64_t options, const void* settings);
extern "C" int held_libssh2_init(int flags) {
  ssh_start_flags.fetch_or(flags);
  ssh_start_wanted.store(true);
  return 0;
}
extern "C" void held_libssh2_exit() {}

struct Opened {
  std::string soname;
  void* handle;
};

[[noreturn]] void fail(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  // Other threads may still run: no static destructors under them.
  std::_Exit(1);
}

void* open_library(const char* soname) {
  static std::mutex mutex;
  static std::vector<Opened> opened;
  std::lock_guard lock(mutex);
  for (const Opened& o : opened) {
    if (o.soname == soname) return o.handle;
  }
  // Kept open for the life of the process: its functions now sit in the slots.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    fail(std::string("Failed to load ") + soname + ": " + (why != nullptr ? why : "not found"));
  }
  opened.push_back(Opened{soname, handle});
  // What was held back runs before anything else of the library.
  if (std::strcmp(soname, kSsl) == 0 && ssl_start_wanted.load()) {
    if (auto* start = reinterpret_cast<int (*)(std::uint64_t, const void*)>(dlsym(handle, "OPENSSL_init_ssl"))) {
      (void)start(ssl_start_options.load(), nullptr);
    }
  }
  if (std::strcmp(soname, kSsh) == 0 && ssh_start_wanted.load()) {
    if (auto* start = reinterpret_cast<int (*)(int)>(dlsym(handle, "libssh2_init"))) (void)start(ssh_start_flags.load());
  }
  if (std::strcmp(soname, kSsl) == 0) ssl_opened.store(true);
  if (std::strcmp(soname, kSsh) == 0) ssh_opened.store(true);
  return handle;
}

// A start-up call held back while its library is still closed, or nothing.
void* held_back(const char* soname, const char* function) {
  if (std::strcmp(soname, kSsl) == 0 && !ssl_opened.load() && std::strcmp(function, "OPENSSL_init_ssl") == 0) {
    return reinterpret_cast<void*>(&held_openssl_init_ssl);
  }
  if (std::strcmp(soname, kSsh) == 0 && !ssh_opened.load()) {
    if (std::strcmp(function, "libssh2_init") == 0) return reinterpret_cast<void*>(&held_libssh2_init);
    if (std::strcmp(function, "libssh2_exit") == 0) return reinterpret_cast<void*>(&held_libssh2_exit);
  }
  return nullptr;
}

// Settings (a configuration file of the caller's choosing) cannot wait: the library opens.
extern "C" int held_openssl_init_ssl(std::uint64_t options, const void* settings) {
  if (settings != nullptr || ssl_opened.load()) {
    auto* start = reinterpret_cast<int (*)(std::uint64_t, const void*)>(dlsym(open_library(kSsl), "OPENSSL_init_ssl"));
    return start != nullptr ? start(options, settings) : 0;
  }
  ssl_start_options.fetch_or(options);
  ssl_start_wanted.store(true);
  return 1;
}

}  // namespace

extern "C" void* tovan_lazy_import_bind(const char* soname, const char* function, void** slot) noexcept {
  // The slot keeps pointing at the binder: once the library is open, the real function.
  if (void* held = held_back(soname, function)) return held;
  void* handle = open_library(soname);
  void* address = dlsym(handle, function);
  if (address == nullptr) fail(std::string("Failed to load ") + soname + ": it has no function " + function);
  __atomic_store_n(slot, address, __ATOMIC_RELEASE);
  return address;
}
