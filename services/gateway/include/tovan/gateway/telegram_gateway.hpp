#pragma once
// The Telegram side of a gateway: the only code that speaks the Bot API. It checks the
// token (getMe), sends texts in chunks (rich markdown first, plain text once refused),
// shows the typing indicator, and runs the long-poll loop that hands every message to
// the gateway handler. Errors never carry the request URL, which holds the bot token.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovan/base/json.hpp"

#include <tovan/http/http_client.hpp>

#include "tovan/gateway/platform_gateway.hpp"
#include "tovan/gateway/telegram_updates.hpp"

namespace tovan::gateway {

inline constexpr std::int64_t kLongPollTimeoutSecs = 30;
inline constexpr std::chrono::seconds kPollHttpTimeout{40};
inline constexpr std::chrono::seconds kPollRetryDelay{5};
inline constexpr std::int64_t kMaxVoiceFileSize = 20 * 1024 * 1024;
// A send that has connected may otherwise wait for ever, holding the user's turn.
inline constexpr std::chrono::seconds kSendTimeout{60};

struct VoiceFileEntry {
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::chrono::system_clock::time_point created;
};

// The voice files one gateway saved, for the clean-up task; released, it removes those
// still there.
struct VoiceFileRegistry {
  VoiceFileRegistry() = default;
  VoiceFileRegistry(const VoiceFileRegistry&) = delete;
  VoiceFileRegistry& operator=(const VoiceFileRegistry&) = delete;
  ~VoiceFileRegistry();
  std::filesystem::path folder;
  std::mutex mutex;
  std::vector<VoiceFileEntry> entries;
};

// Saves the clip as "tovan_voice_XXXXXX.<ext>" in the registry's folder, created
// exclusively, and records its identity; a failure leaves no file.
[[nodiscard]] Result<std::filesystem::path> save_voice_file(VoiceFileRegistry& registry, const std::string& contents,
                                                            const std::optional<std::string>& mime_type);
// Removes the recorded files older than an hour whose identity still matches, then the
// voice files earlier runs left in the folder (and in the older "tovan_voice" folder)
// once their last write is an hour old.
[[nodiscard]] Result<void> clean_voice_files(VoiceFileRegistry& registry, std::chrono::system_clock::time_point now);

class TelegramGateway final : public PlatformGateway, public std::enable_shared_from_this<TelegramGateway> {
public:
  // Fails with "missing bot_token in platform_config". The endpoint is
  // TOVAN_TELEGRAM_API_BASE, else the public Bot API.
  static Result<std::shared_ptr<TelegramGateway>> create(const Json& platform_config);

  TelegramGateway(std::string bot_token, std::string api_base, http::HttpClientPtr client);

  [[nodiscard]] std::string platform_name() const override { return "telegram"; }
  async::Task<Result<void>> start(GatewayHandler handler, async::CancellationToken token) override;
  async::Task<Result<void>> send_message(PlatformUser user, OutgoingMessage message) override;
  async::Task<Result<void>> validate_config() override;

  [[nodiscard]] std::string api_url(std::string_view method) const;
  async::Task<Result<UpdateBatch>> get_updates(std::optional<std::int64_t> offset);
  async::Task<Result<std::string>> download_voice_file(std::string file_id);
  [[nodiscard]] const std::shared_ptr<VoiceFileRegistry>& voice_files() const { return voice_files_; }

private:
  async::Task<Result<void>> send_text(std::int64_t chat_id, std::string text);
  async::Task<Result<void>> send_typing(std::int64_t chat_id);
  async::Task<std::expected<Json, std::string>> call(std::string method,
                                                     std::optional<Json> body,
                                                     std::optional<std::chrono::milliseconds> timeout);

  std::string bot_token_;
  std::string api_base_;
  http::HttpClientPtr client_;
  std::shared_ptr<VoiceFileRegistry> voice_files_;
};

// The message as the handler receives it; none for a message without text or voice.
[[nodiscard]] IncomingMessage incoming_message(const TelegramMessage& message, std::string text);

}  // namespace tovan::gateway
