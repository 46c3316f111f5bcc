// Reads arbitrary bytes as a tar stream: nothing may crash, and no entry path that the
// reader accepts may be absolute or climb out of its folder.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/os/tar_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = tovan::os::read_tar(bytes);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    auto path = tovan::os::tar_entry_path(e.path);
    if (!path) continue;
    if (path->is_absolute()) std::abort();
    for (const auto& part : *path) {
      if (part == "..") std::abort();
    }
  }
  return 0;
}
