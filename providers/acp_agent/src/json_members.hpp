#pragma once
// Reading members of the agent's JSON messages, which may lack any of them.

#include <string>
#include <string_view>

#include "client_state.hpp"

namespace tovan::acp_agent {

// The member's text; "" when it is absent or not a text (or `object` is no object).
[[nodiscard]] std::string text_of(const Json& object, std::string_view key);
// The member when it is there and not null.
[[nodiscard]] const Json* member(const Json& object, std::string_view key);

}  // namespace tovan::acp_agent
