// Reads arbitrary text as a getUpdates answer. Nothing may crash; every update of the
// batch is either read or skipped, and the next offset lies past every number read.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/gateway/telegram_updates.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto batch = gateway::decode_get_updates_reply(text);
  if (!batch) return 0;
  for (const auto& u : batch->updates) {
    if (u.update_id < INT64_MAX && (!batch->next_offset || *batch->next_offset <= u.update_id)) std::abort();
  }
  return 0;
}
