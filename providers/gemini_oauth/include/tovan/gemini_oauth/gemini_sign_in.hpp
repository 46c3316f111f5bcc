#pragma once
// The keeper of the Gemini credentials: the stored record while it is fresh, a refresh
// when it is about to expire, else a browser sign-in (PKCE, a loopback callback, the code
// exchange and the Code Assist set-up). One browser sign-in per process.

#include <filesystem>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/gemini_oauth/setup_data.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::gemini_oauth {

struct Pkce {
  std::string verifier;   // 43 characters
  std::string challenge;  // base64url(SHA-256(verifier)), unpadded
};
Result<Pkce> generate_pkce();

class GeminiAuthManager {
public:
  GeminiAuthManager(std::filesystem::path token_path, Endpoints endpoints)
      : token_path_(std::move(token_path)), endpoints_(std::move(endpoints)) {}

  async::Task<Result<SetupData>> get_valid_token() const;
  async::Task<Result<SetupData>> perform_oauth_flow() const;
  async::Task<Result<TokenResponse>> refresh_access_token(std::string refresh_token) const;

  [[nodiscard]] const Endpoints& endpoints() const { return endpoints_; }
  [[nodiscard]] const std::filesystem::path& token_path() const { return token_path_; }

private:
  std::filesystem::path token_path_;
  Endpoints endpoints_;
};

}  // namespace tovan::gemini_oauth
