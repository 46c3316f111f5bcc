// The direct readers of stored content lists and metadata on arbitrary bytes: no input may
// crash them, and whatever they read must be what the strict reader reads from it, to the
// bytes written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/conversation/plain_reading.hpp"

using namespace tovan;
using namespace tovan::conversation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto plain = read_plain_content_list(text)) {
    auto strict = json::from_text_with(text, read_content_list);
    if (!strict || *strict != *plain || content_list_to_json_text(*strict) != content_list_to_json_text(*plain)) {
      std::abort();
    }
  }
  if (auto plain = read_plain_metadata(text)) {
    auto strict = json::from_text_with(text, decode_metadata);
    if (!strict || *strict != *plain || metadata_to_json_text(*strict) != metadata_to_json_text(*plain)) {
      std::abort();
    }
  }
  return 0;
}
