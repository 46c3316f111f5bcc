/*
 * Gives each level its upper-case name; a value outside the enum leaves the switch and reads
 * "ERROR".
 */
#include "tovan/log/level.hpp"

namespace tovan::log {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace:
      return "TRACE";
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
    case Level::error:
      return "ERROR";
  }
  return "ERROR";
}

}  // namespace tovan::log
