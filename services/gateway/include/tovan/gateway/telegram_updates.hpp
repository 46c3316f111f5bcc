#pragma once
// The records the gateway reads from the Telegram Bot API: the getUpdates batch and the
// getFile answer. Updates are read one by one so that one the gateway cannot read is
// skipped on its own instead of failing every other update of its batch for good.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/json.hpp"

namespace tovan::gateway {

struct TelegramUser {
  std::string first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> username;
};

struct TelegramChat {
  std::int64_t id = 0;
  std::string type;
};

// Voice notes and audio files carry the same four members.
struct TelegramVoice {
  std::string file_id;
  std::optional<std::int32_t> duration;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> file_size;
};

struct TelegramMessage {
  std::int64_t message_id = 0;
  std::optional<TelegramUser> from;
  TelegramChat chat;
  std::optional<std::string> text;
  std::optional<TelegramVoice> voice;
  std::optional<TelegramVoice> audio;
};

struct TelegramUpdate {
  std::int64_t update_id = 0;
  std::optional<TelegramMessage> message;
};

struct TelegramFile {
  std::string file_id;
  std::optional<std::string> file_path;
};

[[nodiscard]] std::expected<TelegramUpdate, std::string> decode_telegram_update(const Json& value);
[[nodiscard]] std::expected<TelegramFile, std::string> decode_telegram_file(const Json& value);

struct SkippedUpdate {
  std::size_t index = 0;
  // When the bad update still names its number, the offset moves past it.
  std::optional<std::int64_t> update_id;
  std::string error;
};

struct UpdateBatch {
  std::vector<TelegramUpdate> updates;
  std::vector<SkippedUpdate> skipped;
  // The offset to ask for next: one past the highest update number read, if any.
  std::optional<std::int64_t> next_offset;
};

// The whole getUpdates answer: the envelope must decode ("ok" present, a boolean), and a
// missing result is "Telegram API error: <description>".
[[nodiscard]] std::expected<UpdateBatch, std::string> decode_get_updates_reply(std::string_view body);

}  // namespace tovan::gateway
