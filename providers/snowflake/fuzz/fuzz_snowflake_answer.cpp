// A Cortex answer body comes from the network: any bytes must gather into an answer object
// of the fixed shape, and the reader must take that object without a crash or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/snowflake/wire_format.hpp"

using namespace tovan::provider;
namespace fs = tovan::snowflake::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json answer = fs::gather_answer(text);
  const auto& list = answer.at("content_list");
  if (!list.is_array() || list.empty() || list.size() > 2) std::abort();
  // Gathered tool items always carry an id, a name and an input, so reading cannot fail.
  const auto message = fs::response_to_message(answer);
  if (!message) std::abort();
  (void)fs::get_usage(answer);
  // The same bytes parsed as one answer object exercise the reader's own checks.
  const Json direct = Json::parse(text, nullptr, false);
  if (!direct.is_discarded()) {
    (void)fs::response_to_message(direct);
    (void)fs::get_usage(direct);
  }
  return 0;
}
