#pragma once
// Reading the claims of a ChatGPT token: verified against the issuer's published keys
// when that works, else read from the payload unverified. The key set is fetched once per
// cache and kept for its life.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovan/async/async_mutex.hpp"
#include "tovan/base/error.hpp"
#include "tovan/base/time.hpp"
#include "tovan/chatgpt_codex/jwt_claims.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::chatgpt_codex {

using async::Task;

struct JwksCache {
  async::AsyncMutex mutex;
  std::optional<nlohmann::json> keys;  // a JSON Web Key Set, once fetched
};

// The discovery document under the issuer, then the key set it names.
Task<Result<nlohmann::json>> fetch_jwks(std::string issuer);

// Checks one token against a key set: the key whose kid the header names, the header's
// algorithm (it must fit the key's type), the signature, and an "exp" no more than 60 s past.
Result<JwtClaims> verify_against(std::string_view token, const nlohmann::json& key_set, SystemTime now);

Task<Result<JwtClaims>> verify_with_jwks(std::string token, JwksCache& cache, std::string issuer);

// Never fails: none only when the payload cannot be read even unverified.
Task<std::optional<JwtClaims>> claims_from_token(std::string token, JwksCache& cache, std::string issuer);

// The payload read without any check; none for anything but three segments whose middle
// one is base64url without padding holding readable claims.
std::optional<JwtClaims> unverified_claims(std::string_view token);

}  // namespace tovan::chatgpt_codex
