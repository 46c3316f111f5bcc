#pragma once
// The longest line taken from a peer's stream (a child's pipe, an MCP or ACP peer, a
// provider's event stream): room for the largest message the program takes (50 MiB of
// dictation audio in base64 is some 67 MiB; the same bound holds a prompt) while a peer
// that never ends its line costs an error rather than the memory.

#include <cstddef>

namespace tovan::base {

inline constexpr std::size_t kMaxLineBytes = 128u << 20;

}  // namespace tovan::base
