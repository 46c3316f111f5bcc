// A streamed Responses answer comes from the network: any bytes, cut into lines, must
// drive the stream parser to an end without a crash, and nothing may follow an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "feed_lines.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

using namespace tovan::provider;
using namespace tovan::wire_formats::openai_responses;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first byte picks how server failures are reported, so both roads are driven.
  ResponsesStreamParser parser(size > 0 && (data[0] & 1) ? ServerFailures::RequestFailed : ServerFailures::DecodeError);
  const auto items = feed_lines<StreamResult>(parser, text);
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!items[i]) std::abort();
  }
  if (!parser.ended()) std::abort();
  return 0;
}
