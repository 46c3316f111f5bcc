// The classification service's answer is outside input: any bytes must decode to a
// confidence in [0, 1] or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/security/classification_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tovan::security::confidence_from_response(std::string_view(reinterpret_cast<const char*>(data), size));
  if (got && !(*got >= 0.0f && *got <= 1.0f) && *got == *got) std::abort();
  return 0;
}
