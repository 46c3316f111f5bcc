#pragma once
// The token counts a provider reports for one reply.

#include <algorithm>
#include <cstdint>
#include <limits>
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

// The sum of two counts, held to the range of a count rather than wrapping.
[[nodiscard]] constexpr std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} + b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace tovan::conversation
