// The message readers on arbitrary bytes: the first byte picks JSON or YAML. No input may
// crash them; a list that reads must write and read back to the same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/conversation/message_yaml.hpp"

using namespace tovan::conversation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool yaml = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!yaml) {
    auto messages = messages_from_json_text(text);
    if (!messages) {
      (void)message_from_json_text(text);
      (void)parse_content_list(text);
      return 0;
    }
    const std::string written = compact_json(encode_messages(*messages, FloatForm::Shortest));
    auto again = messages_from_json_text(written);
    if (!again || *again != *messages) {
      std::abort();
    }
    if (compact_json(encode_messages(*again, FloatForm::Shortest)) != written) {
      std::abort();
    }
    return 0;
  }
  auto messages = messages_from_yaml(text);
  if (!messages) {
    return 0;
  }
  const std::string written = messages_to_yaml(*messages);
  auto again = messages_from_yaml(written);
  if (!again || messages_to_yaml(*again) != written) {
    std::abort();
  }
  return 0;
}
