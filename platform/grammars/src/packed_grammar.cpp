#include "packed_grammar.hpp"

#include <tovan/grammars/log_target.hpp>
#include <tovan/log/log.hpp>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace tovan::grammars::detail {

namespace {

const TSLanguage* failed(const char* entry, std::string_view why) {
  TOVAN_LOG_WARN(kLogTarget, "Failed to open a grammar", {"grammar", entry}, {"error", why});
  return nullptr;
}

class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(memfd_create(name, MFD_CLOEXEC)) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int fd() const { return fd_; }
  // Kept open for the life of the process.
  void keep() { fd_ = -1; }

 private:
  int fd_;
};

}  // namespace

const TSLanguage* open_packed(const char* entry, const unsigned char* begin, const unsigned char* end) noexcept {
  const auto packed_size = static_cast<std::size_t>(end - begin);
  const unsigned long long size = ZSTD_getFrameContentSize(begin, packed_size);
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size == 0) {
    return failed(entry, "its packed form is damaged");
  }
  MemoryFile file(entry);
  if (file.fd() < 0) return failed(entry, std::strerror(errno));
  if (ftruncate(file.fd(), static_cast<off_t>(size)) != 0) return failed(entry, std::strerror(errno));
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.fd(), 0);
  if (map == MAP_FAILED) return failed(entry, std::strerror(errno));
  const std::size_t unpacked = ZSTD_decompress(map, size, begin, packed_size);
  munmap(map, size);
  if (ZSTD_isError(unpacked) || unpacked != size) return failed(entry, "its packed form is damaged");
  // The loader knows a library by its path: were the descriptor closed, the next grammar
  // would get its number, and its path would name the grammar already open. The
  // descriptor and the grammar stay open for the life of the process.
  const std::string path = "/proc/self/fd/" + std::to_string(file.fd());
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return failed(entry, why != nullptr ? why : "it could not be loaded");
  }
  file.keep();
  auto* language = reinterpret_cast<const TSLanguage* (*)()>(dlsym(handle, entry));
  if (language == nullptr) return failed(entry, "it has no entry point");
  return language();
}

}  // namespace tovan::grammars::detail
