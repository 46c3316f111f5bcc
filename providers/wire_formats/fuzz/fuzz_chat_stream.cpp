// A whole streamed answer comes from the network: any bytes, cut into lines, must drive
// the stream parser to an end without a crash, and nothing may follow an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "feed_lines.hpp"
#include "tovan/wire_formats/openai_stream.hpp"

using namespace tovan::provider;
using namespace tovan::wire_formats::openai;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ChatStreamParser parser;
  const auto items = feed_lines<StreamResult>(parser, text);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!items[i]) std::abort();
  }
  if (!parser.ended()) std::abort();
  return 0;
}
