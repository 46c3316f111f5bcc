#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovan::log {

// Ordered from the most verbose to the most severe.
enum class Level : std::uint8_t { trace, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

}  // namespace tovan::log
