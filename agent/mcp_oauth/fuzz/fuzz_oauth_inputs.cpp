// What servers and browsers hand the sign-in: a redirect's query, a WWW-Authenticate
// challenge, metadata and token answers, a stored record. A decoded query must rebuild
// into a callback URL that decodes to the same fields; a stored record must survive its
// own encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tovan/mcp_oauth/authorization.hpp"
#include "tovan/mcp_oauth/callback_server.hpp"
#include "tovan/mcp_oauth/persisted_credentials.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovan::mcp_oauth;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto params = decode_callback_query(text)) {
    const std::string url = callback_url(*params);
    auto again = decode_callback_query(std::string_view(url).substr(url.find('?') + 1));
    if (!again || again->code != params->code || again->state != params->state || again->iss != params->iss) {
      std::abort();
    }
  }
  (void)parse_www_authenticate(text);
  (void)check_resource(std::string(text), "http://127.0.0.1:1/mcp");
  auto json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  if (json.is_object()) (void)AuthorizationServerMetadata::from_json(json);
  (void)TokenResponse::from_json(json);
  if (auto record = PersistedCredentials::from_json(json)) {
    auto back = PersistedCredentials::from_json(record->to_json());
    if (!back || back->to_json() != record->to_json()) std::abort();
  }
  return 0;
}
