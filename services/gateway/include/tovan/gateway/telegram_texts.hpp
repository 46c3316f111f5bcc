#pragma once
// Texts the Telegram gateway builds: replies cut to the platform's message size, and what
// the agent is told about a saved voice note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::gateway {

// Bytes of UTF-8 in one Telegram message.
inline constexpr std::size_t kMaxMessageLength = 4096;

// Cuts at the last line feed, else the last space, before the limit, never inside a
// character; the chunks joined give back the text.
[[nodiscard]] std::vector<std::string> split_message(std::string_view text);
// The file extension for a voice note's MIME type, "ogg" when it says nothing usable.
[[nodiscard]] std::string voice_file_extension(const std::optional<std::string>& mime_type);
[[nodiscard]] std::string voice_message_prompt(std::optional<std::int32_t> duration, std::string_view path,
                                               const std::optional<std::string>& mime_type);

}  // namespace tovan::gateway
