#pragma once
// The Hugging Face sign-in tokens: the token file (owner-only, since it holds the tokens in
// the clear), their renewal at the token endpoint, and the credential source that hands
// the provider a usable token before every request.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/base/time.hpp"
#include "tovan/http/api_client.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::provider_registry {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct TokenData {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<SystemTime> expires_at;  // none: never expires

  // Compact: the three keys in order, null for absent values.
  [[nodiscard]] std::string to_json() const;
  // The object (any key order, other keys ignored, no key twice) or a three-element array.
  static Result<TokenData> from_json(std::string_view text);

  friend bool operator==(const TokenData&, const TokenData&) = default;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> refresh_token;

  static Result<TokenResponse> from_json(std::string_view text);
};

namespace huggingface {
// "huggingface/oauth/tokens.json" under the configuration folder.
Result<std::filesystem::path> token_file_path();
// Whether a credential is available, without network access: an unexpired stored token,
// an expired one with a non-empty refresh token, or the secret HF_TOKEN.
Result<bool> has_credentials();
}  // namespace huggingface

namespace huggingface_auth {

// The OAuth site (HUGGINGFACE_OAUTH_BASE_URL, default https://huggingface.co) and the
// client identifier, the URL of the program's client-metadata document.
std::string oauth_base_url();
std::string client_metadata_url();

std::optional<TokenData> load_tokens(const std::filesystem::path& path);
// Creates the parent folders; the file is readable by its owner only.
Result<> save_tokens(const std::filesystem::path& path, const TokenData& tokens);
TokenData token_data_from_response(const TokenResponse& response, std::optional<std::string> previous_refresh);
// The stored token while valid, a refreshed one when expired with a refresh token, else none.
async::Task<Result<std::optional<std::string>>> get_valid_access_token();
// The token endpoint's answer to the form; a status outside 2xx is "Hugging Face token
// <what> failed (<status>): <body>".
async::Task<Result<TokenResponse>> request_tokens(std::vector<std::pair<std::string, std::string>> form,
                                                    std::string what);
async::Task<Result<std::string>> refresh_access_token(std::filesystem::path path, std::string refresh_token);

}  // namespace huggingface_auth

// The sign-in token, else HF_TOKEN, as "Authorization: Bearer ..."; keeps nothing.
class HuggingFaceAuthProvider final : public http::AuthHeaderProvider {
public:
  async::Task<std::expected<std::pair<std::string, std::string>, std::string>> auth_header() override;
};

inline constexpr std::string_view kHfTokenMissing =
    "Hugging Face token is not configured. Sign in from Settings > Auth or configure HF_TOKEN.";

}  // namespace tovan::provider_registry
