#pragma once
// What survives a Gemini sign-in: the Code Assist project with the OAuth tokens, in one
// owner-only file; and the OAuth client and outside addresses the module talks to.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tovan/base/error.hpp"

namespace tovan::http {
class HttpClient;
}

namespace tovan::gemini_oauth {

struct TokenData {
  std::string access_token;
  std::string refresh_token;
  std::chrono::system_clock::time_point expires_at;
};

struct SetupData {
  std::string project_id;
  TokenData token;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> refresh_token;
};

// The outside addresses, settings with Google's public defaults.
struct Endpoints {
  std::string authorization_url = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token_url = "https://oauth2.googleapis.com/token";
  std::string code_assist = "https://cloudcode-pa.googleapis.com";
};

inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kEmailScope = "https://www.googleapis.com/auth/userinfo.email";

// A missing, unreadable, damaged or partial file is no record.
std::optional<SetupData> load_setup_data(const std::filesystem::path& path);
Result<> save_setup_data(const std::filesystem::path& path, const SetupData& data);
std::string encode_setup_data(const SetupData& data);

// GEMINI_OAUTH_CLIENT_ID and GEMINI_OAUTH_CLIENT_SECRET, read anew each time.
std::string client_id();
std::string client_secret();

// A token endpoint's answer; fails when it is not one.
Result<TokenResponse> read_token_response(std::string_view body);

// The module's one HTTP client, shared by sign-in, set-up and turns.
std::shared_ptr<http::HttpClient> shared_client();

}  // namespace tovan::gemini_oauth
