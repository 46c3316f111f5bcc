#pragma once
// The longest line taken from a peer's stream (a child's pipe, an MCP or ACP peer, a
// provider's event stream): room for a large message (images in base64) while a peer that
// never ends its line costs an error rather than the memory.

#include <cstddef>

namespace tovan::base {

inline constexpr std::size_t kMaxLineBytes = 64u << 20;

}  // namespace tovan::base
