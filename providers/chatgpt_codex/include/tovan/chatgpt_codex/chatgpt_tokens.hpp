#pragma once
// The tokens of the last ChatGPT sign-in: one owner-only JSON file under the
// configuration folder, read forgivingly (any fault means no tokens), and the token
// endpoint's answer as the sign-in and the refresh read it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/base/time.hpp"

namespace tovan::chatgpt_codex {

struct TokenData {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token;
  SystemTime expires_at;
  std::optional<std::string> account_id;
  friend bool operator==(const TokenData&, const TokenData&) = default;
};

struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;
};

// Compact JSON, the five members in order, absent ones as null.
std::string encode_tokens(const TokenData& tokens);
// The object form, or the array of the five values in order; none on any fault.
std::optional<TokenData> decode_tokens(std::string_view text);

std::optional<TokenData> load_tokens(const std::filesystem::path& path);
Result<> save_tokens(const std::filesystem::path& path, const TokenData& tokens);

// The body of a token answer; the error reads as a decode failure.
Result<TokenResponse> parse_token_response(std::string_view body);

// "chatgpt_codex/tokens.json" under the configuration folder, its folder created.
Result<std::filesystem::path> token_file_path();

}  // namespace tovan::chatgpt_codex
