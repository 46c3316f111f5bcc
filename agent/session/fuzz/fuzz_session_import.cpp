// The session import decoder on arbitrary bytes: the record reader, older flat token
// counters included. No input may crash them; a record that reads must write
// a text that reads back and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/session/session_record.hpp"
#include "tovan/session/session_storage.hpp"

using namespace tovan::session;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto session = session_from_json_text(text);
  if (!session) {
    return 0;
  }
  auto written = session_to_json_text(*session);
  if (!written) {
    return 0;  // a working folder that is not UTF-8 cannot be written
  }
  auto again = session_from_json_text(*written);
  if (!again) {
    std::abort();
  }
  auto rewritten = session_to_json_text(*again);
  if (!rewritten || *rewritten != *written) {
    std::abort();
  }
  return 0;
}
