#pragma once
// A grammar's shared object packed with zstd inside the program, opened from memory.

struct TSLanguage;

namespace tovan::grammars::detail {

// Unpacks [begin, end) into an anonymous memory file, opens it and calls its `entry`.
// Null, with the reason logged, when any step fails.
[[nodiscard]] const TSLanguage* open_packed(const char* entry, const unsigned char* begin,
                                            const unsigned char* end) noexcept;

}  // namespace tovan::grammars::detail
