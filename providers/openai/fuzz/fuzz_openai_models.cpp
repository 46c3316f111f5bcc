// The models endpoint answers from the network: any bytes read as its answer give model
// ids or an error and a context limit or none, never a crash; the ids come sorted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tovan/openai/openai_provider.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto body = provider::parse_strict(text);
  if (!body) return 0;
  auto ids = openai::read_model_ids(*body);
  if (ids && !std::is_sorted(ids->begin(), ids->end())) std::abort();
  (void)openai::read_context_limit(*body, "");
  if (ids && !ids->empty()) {
    (void)openai::read_context_limit(*body, ids->front());
  }
  return 0;
}
