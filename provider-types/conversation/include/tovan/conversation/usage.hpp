#pragma once
// The token counts a provider reports for one reply.

#include <cstdint>
#include <optional>

namespace tovan::conversation {

struct Usage {
  std::optional<std::int32_t> input_tokens;
  std::optional<std::int32_t> output_tokens;
  std::optional<std::int32_t> total_tokens;
  std::optional<std::int32_t> cache_read_input_tokens;
  std::optional<std::int32_t> cache_write_input_tokens;

  friend bool operator==(const Usage&, const Usage&) = default;
};

}  // namespace tovan::conversation
