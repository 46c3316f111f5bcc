/*
 * Prints the status in full, then its reason, looked up by the low 16 bits.
 */
#include "tovan/conversation/provider_error_texts.hpp"
#include "tovan/http/http_status.hpp"

#include <fmt/format.h>

namespace tovan::http {

std::string status_text(int status) {
  return fmt::format("{} {}", status, conversation::status_reason(static_cast<std::uint16_t>(status)));
}

}  // namespace tovan::http
