// A streamed Gemini answer comes from the network: any bytes, cut into lines, must drive
// the reader to an end without a crash, nothing may follow an error, the usage record
// comes at most once and last, and every message carries the stream's one id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "feed_lines.hpp"
#include "tovan/wire_formats/google.hpp"

using namespace tovan::provider;
using namespace tovan::wire_formats::google;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  StreamParser parser;
  const auto items = feed_lines<StreamResult>(parser, text);
  std::optional<std::string> id;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i] || items[i]->usage) {
      if (i + 1 < items.size()) std::abort();
      continue;
    }
    if (!items[i]->message || !items[i]->message->id) std::abort();
    if (id && *id != *items[i]->message->id) std::abort();
    id = items[i]->message->id;
  }
  if (!parser.ended()) std::abort();
  return 0;
}
