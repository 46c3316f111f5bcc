// A streamed Anthropic answer comes from the network: any bytes, cut into lines, must
// drive the reader to an end without a crash, nothing may follow an error, and the
// usage record comes at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "feed_lines.hpp"
#include "tovan/wire_formats/anthropic.hpp"

using namespace tovan::provider;
using namespace tovan::wire_formats::anthropic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  StreamParser parser;
  const auto items = feed_lines<StreamResult>(parser, text);
  int usages = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i] && i + 1 < items.size()) std::abort();
    if (items[i] && items[i]->usage) ++usages;
  }
  if (usages > 1 || !parser.ended()) std::abort();
  return 0;
}
