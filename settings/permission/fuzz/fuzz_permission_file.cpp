// permission.yaml is edited by hand: the reader must never crash, and whatever it
// accepts must survive a write and a second read unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/permission/permission_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = tovan::permission::parse_permission_file(text);
  if (!table) return 0;
  auto written = tovan::permission::serialize_permission_file(*table);
  if (!written) std::abort();
  auto again = tovan::permission::parse_permission_file(*written);
  if (!again || *again != *table) std::abort();
  return 0;
}
