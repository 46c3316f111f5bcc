// Reads arbitrary text as what the browser sign-ins take from outside: a callback query,
// the OAuth cache file, the ChatGPT token file and token answer, and a token's claims,
// verified against a small key set or read unverified. Nothing crashes; a record read
// back from our own text is the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/chatgpt_codex/chatgpt_tokens.hpp"
#include "tovan/chatgpt_codex/jwt_verification.hpp"
#include "tovan/oauth/token_cache.hpp"
#include "tovan/oauth_callback/callback_listener.hpp"

using namespace tovan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)oauth_callback::decode_query(text);
  if (auto cached = oauth::decode_token_data(text)) {
    auto again = oauth::decode_token_data(oauth::encode_token_data(*cached));
    if (!again || *again != *cached) std::abort();
  }
  if (auto tokens = chatgpt_codex::decode_tokens(text)) {
    auto again = chatgpt_codex::decode_tokens(chatgpt_codex::encode_tokens(*tokens));
    if (!again || *again != *tokens) std::abort();
  }
  (void)chatgpt_codex::parse_token_response(text);
  (void)chatgpt_codex::unverified_claims(text);
  static const auto keys = nlohmann::json::parse(
      R"({"keys":[{"kty":"oct","kid":"k1","k":"c2VjcmV0"},{"kty":"EC","kid":"k2","crv":"P-256","x":"AA","y":"AA"},)"
      R"({"kty":"RSA","kid":"k3","n":"AQAB","e":"AQAB"},{"kty":"OKP","kid":"k4","crv":"Ed25519","x":"AA"}]})");
  (void)chatgpt_codex::verify_against(text, keys, std::chrono::system_clock::now());
  return 0;
}
