// Stream payloads, tool-call arguments and answer bodies come from the network: every
// reader must return an outcome for any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tovan/wire_formats/openai.hpp"

using namespace tovan::provider;
using namespace tovan::wire_formats::openai;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_streaming_chunk(text);
  (void)parse_tool_arguments(text);
  (void)tool_arguments_error(text);
  (void)close_open_json(text);
  if (auto body = parse_strict(text)) {
    (void)response_to_message(*body);
    (void)unwrap_json_string(*body);
  }
  return 0;
}
