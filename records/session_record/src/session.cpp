/*
 * Translates session types and modes to their stored text and back. Each enumeration has one table
 * that both directions search, so a text that is written reads back as the same value.
 */
#include "tovan/session_record/session.hpp"

#include <array>
#include <utility>

namespace tovan::session_record {

namespace {

// A new enumerator needs a row and a larger array size; without a row it would be stored as "user"
// and read back as User.
constexpr std::array<std::pair<SessionType, std::string_view>, 7> session_types{{
    {SessionType::User, "user"},
    {SessionType::Scheduled, "scheduled"},
    {SessionType::SubAgent, "sub_agent"},
    {SessionType::Hidden, "hidden"},
    {SessionType::Terminal, "terminal"},
    {SessionType::Gateway, "gateway"},
    {SessionType::Acp, "acp"},
}};

constexpr std::array<std::pair<TovanMode, std::string_view>, 4> modes{{
    {TovanMode::Auto, "auto"},
    {TovanMode::Approve, "approve"},
    {TovanMode::SmartApprove, "smart_approve"},
    {TovanMode::Chat, "chat"},
}};

}  // namespace

std::string_view to_text(SessionType type) {
  for (const auto& [t, text] : session_types) {
    if (t == type) {
      return text;
    }
  }
  // Reached only by a value without a row, such as one cast from an integer.
  return "user";
}

std::optional<SessionType> parse_session_type(std::string_view text) {
  for (const auto& [t, s] : session_types) {
    if (s == text) {
      return t;
    }
  }
  return std::nullopt;
}

std::string_view to_text(TovanMode mode) {
  for (const auto& [m, text] : modes) {
    if (m == mode) {
      return text;
    }
  }
  return "auto";
}

std::optional<TovanMode> parse_tovan_mode(std::string_view text) {
  for (const auto& [m, s] : modes) {
    if (s == text) {
      return m;
    }
  }
  return std::nullopt;
}

}  // namespace tovan::session_record
