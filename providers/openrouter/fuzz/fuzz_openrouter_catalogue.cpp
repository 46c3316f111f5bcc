// The model catalogue comes from the network: any bytes read as its answer give model ids
// or an error, never a crash; the tool-capable ids are among all ids, in the same order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/openrouter/openrouter_provider.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto body = provider::parse_strict(text);
  if (!body) return 0;
  auto all = openrouter::catalogue_ids(*body, true);
  auto with_tools = openrouter::catalogue_ids(*body, false);
  if (all.has_value() != with_tools.has_value()) std::abort();
  if (!all) return 0;
  if (!std::is_sorted(all->begin(), all->end())) std::abort();
  if (!std::includes(all->begin(), all->end(), with_tools->begin(), with_tools->end())) std::abort();
  return 0;
}
