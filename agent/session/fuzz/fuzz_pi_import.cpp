// The Pi session converter on arbitrary bytes: it may refuse a file, never crash,
// and what it makes must read back as a session record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/session/import_formats.hpp"
#include "tovan/session/session_record.hpp"

using namespace tovan::session;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)import_formats::detect_format(text);
  auto converted = import_formats::convert_pi(text);
  if (!converted) {
    return 0;
  }
  if (!session_from_json_text(*converted)) {
    std::abort();
  }
  return 0;
}
