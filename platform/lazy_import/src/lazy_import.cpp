#include "tovan/lazy_import/lazy_import.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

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
  return handle;
}

}  // namespace

extern "C" void* tovan_lazy_import_bind(const char* soname, const char* function, void** slot) noexcept {
  void* handle = open_library(soname);
  void* address = dlsym(handle, function);
  if (address == nullptr) fail(std::string("Failed to load ") + soname + ": it has no function " + function);
  __atomic_store_n(slot, address, __ATOMIC_RELEASE);
  return address;
}
