#pragma once
// The on-disk cache of the generic OAuth flow: one small JSON file per (host, client id,
// scopes) under "databricks/oauth" in the configuration folder. The file is the flow's
// only memory between calls; it is written owner-only and replaced atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/base/time.hpp"

namespace tovan::oauth {

struct TokenData {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<SystemTime> expires_at;  // none: the server gave no lifetime
  friend bool operator==(const TokenData&, const TokenData&) = default;
};

// Compact JSON in the member order access_token, refresh_token, expires_at.
std::string encode_token_data(const TokenData& token);
// Any member order, unknown members ignored; a missing or non-string access token, a
// malformed time or malformed JSON give none.
std::optional<TokenData> decode_token_data(std::string_view text);

class TokenStore {
public:
  // Creates the folder with its parents; fails when the configuration folder is unknown
  // or the folder cannot be made.
  static Result<TokenStore> for_client(std::string_view host, std::string_view client_id,
                                       const std::vector<std::string>& scopes);
  // The file name alone: SHA-256 over host, client id and the scopes joined by ",".
  static std::string file_name(std::string_view host, std::string_view client_id,
                               const std::vector<std::string>& scopes);

  [[nodiscard]] std::optional<TokenData> load() const;
  [[nodiscard]] Result<> save(const TokenData& token) const;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
  explicit TokenStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace tovan::oauth
