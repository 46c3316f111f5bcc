#pragma once
// The earlier conversation as a plain transcript cut to a token budget, placed ahead of
// the first prompt of a fresh agent session so the agent can carry on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tovan/conversation/message.hpp>

namespace tovan::tokens {
class TokenCounter;
}

namespace tovan::acp_agent {

// Newest messages first into the budget; a tool request stays with the kept response
// that answers it; only the five newest tool outputs are kept in full. Nothing when
// nothing fits.
std::optional<std::string> build_handoff_context(const std::vector<conversation::Message>& messages,
                                                 std::uint64_t budget, const tokens::TokenCounter& counter);

}  // namespace tovan::acp_agent
