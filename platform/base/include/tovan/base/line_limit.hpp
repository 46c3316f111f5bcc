#pragma once
// The longest line taken from a peer's stream (a child's pipe, an MCP or ACP peer, a
// provider's event stream): room for the largest message the program takes (50 MiB of
// dictation audio in base64 is some 67 MiB; the same bound holds a prompt) while a peer
// that never ends its line costs an error rather than the memory.

#include <cstddef>

namespace tovan::base {

inline constexpr std::size_t kMaxLineBytes = 128u << 20;

// The most a child's output stream may hold when it is read whole (a hook's answer, a
// command-line agent's report): a child that writes without end costs an error instead.
inline constexpr std::size_t kMaxOutputBytes = 128u << 20;

}  // namespace tovan::base
