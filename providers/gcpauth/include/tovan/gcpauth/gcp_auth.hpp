#pragma once
// Google Cloud access tokens from application-default credentials: a credentials file
// (service account or user), else the metadata server of a Google Cloud machine. The last
// token is kept until 30 s before it expires; after a refused token the caller can
// discover the credentials again.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <mutex>
#include <variant>

#include "tovan/async/task.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::http {
class HttpClient;
}
namespace tovan::async {
class AsyncMutex;
}

namespace tovan::gcpauth {

inline constexpr std::string_view kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kDefaultMetadataHost = "http://metadata.google.internal";
inline constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kMetadataTokenPath = "/computeMetadata/v1/instance/service-accounts/default/token";

struct GcpAuthError {
  enum class Kind { Credentials, TokenCreation, TokenExchange };
  Kind kind;
  std::string text;

  static GcpAuthError credentials(std::string t) { return {Kind::Credentials, std::move(t)}; }
  static GcpAuthError token_creation(std::string t) { return {Kind::TokenCreation, std::move(t)}; }
  static GcpAuthError token_exchange(std::string t) { return {Kind::TokenExchange, std::move(t)}; }
  [[nodiscard]] std::string display() const;
};

struct AuthorizedUserCredentials {
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
  std::string token_uri;
};

struct ServiceAccountCredentials {
  std::string client_email;
  std::string private_key;
  std::string token_uri;
};

struct MetadataServer {
  std::string host;
};

using AdcCredentials = std::variant<AuthorizedUserCredentials, ServiceAccountCredentials, MetadataServer>;

// The outside addresses, settings with Google's public defaults.
struct GcpAuthSettings {
  std::string metadata_host = std::string(kDefaultMetadataHost);
  std::string default_token_uri = std::string(kDefaultTokenUri);
};

struct AuthToken {
  std::string token_type;
  std::string token_value;
};

// A credentials file's text; "Invalid credentials format: ..." when it does not decode.
std::expected<AdcCredentials, GcpAuthError> parse_credentials(std::string_view text, const GcpAuthSettings& settings);

class GcpAuth {
public:
  static async::Task<std::expected<std::shared_ptr<GcpAuth>, GcpAuthError>> create(GcpAuthSettings settings);
  ~GcpAuth();

  async::Task<std::expected<AuthToken, GcpAuthError>> get_token();
  // Discovers the credentials again and forgets the token; a failure changes nothing.
  async::Task<std::expected<void, GcpAuthError>> reload();

  GcpAuth(GcpAuthSettings settings, AdcCredentials credentials, std::shared_ptr<http::HttpClient> client);

private:
  struct Cached {
    AuthToken token;
    std::chrono::steady_clock::time_point expires_at;
  };

  async::Task<std::expected<AuthToken, GcpAuthError>> fetch(AdcCredentials credentials);
  async::Task<std::expected<std::pair<AuthToken, std::uint64_t>, GcpAuthError>> exchange(
      std::string url, std::string method, std::string body, std::optional<std::pair<std::string, std::string>> header);

  GcpAuthSettings settings_;
  std::shared_ptr<http::HttpClient> client_;
  std::unique_ptr<async::AsyncMutex> cache_mutex_;
  std::optional<Cached> cache_;
  mutable std::mutex credentials_mutex_;
  AdcCredentials credentials_;
};

// Application-default credentials: GOOGLE_APPLICATION_CREDENTIALS, else the Google Cloud
// CLI's file under the user's configuration folder, else the metadata server.
async::Task<std::expected<AdcCredentials, GcpAuthError>> load_adc(const GcpAuthSettings& settings);

}  // namespace tovan::gcpauth
