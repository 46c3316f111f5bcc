#pragma once
// The ChatGPT subscription provider: Responses requests to the ChatGPT backend with the
// tokens of the user's own sign-in, refreshed within a minute of expiry, signed in again
// in the browser when there are none or the refresh fails.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tovan/chatgpt_codex/chatgpt_sign_in.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::chatgpt_codex {

using provider::Json;
using provider::ModelConfig;
using provider::ProviderResult;

inline constexpr std::string_view kDefaultApiBase = "https://chatgpt.com/backend-api/codex";
inline const std::vector<std::string> kKnownModels = {"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna",
                                                      "gpt-5.6",     "gpt-5.5",       "gpt-5.4"};

// CHATGPT_CODEX_API_BASE, else the public backend.
std::string api_base_url();

std::vector<std::string> supported_reasoning_efforts(std::string_view model);
std::optional<std::string> choose_reasoning_effort(const ModelConfig& config);
// The body without "stream".
Result<Json> create_codex_request(const ModelConfig& config, const std::string& system,
                                  const std::vector<conversation::Message>& messages,
                                  const std::vector<provider::ToolDefinition>& tools);

// The credential keeper: the token file is its only state.
class ChatGptAuthManager {
public:
  ChatGptAuthManager(std::filesystem::path token_path, ChatGptAuthState& state)
      : token_path_(std::move(token_path)), state_(state) {}
  Task<Result<TokenData>> get_valid_token() const;
  [[nodiscard]] const std::filesystem::path& token_path() const { return token_path_; }
  [[nodiscard]] ChatGptAuthState& state() const { return state_; }

private:
  std::filesystem::path token_path_;
  ChatGptAuthState& state_;
};

Task<Result<TokenResponse>> refresh_access_token(std::string refresh_token);

class ChatGptCodexProvider final : public provider::Provider {
public:
  static Result<std::shared_ptr<ChatGptCodexProvider>> from_env(
      std::shared_ptr<const http::RequestDecorator> request_hook);

  [[nodiscard]] std::string_view get_name() const override { return "chatgpt_codex"; }
  Task<ProviderResult<provider::MessageStreamPtr>> stream(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<provider::ToolDefinition> tools) override;
  Task<ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  Task<ProviderResult<>> configure_oauth() override;

  Task<ProviderResult<http::HttpResponse>> send_request(const Json& body) const;

  ChatGptCodexProvider(ChatGptAuthManager auth, http::ApiClient client)
      : auth_(std::move(auth)), client_(std::move(client)) {}

private:
  ChatGptAuthManager auth_;
  http::ApiClient client_;
};

// Whether a readable token file is stored.
bool has_stored_tokens();

}  // namespace tovan::chatgpt_codex
