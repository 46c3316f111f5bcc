/*
 * Keeps one token per host, client id and scope list as a JSON file. for_client makes the folder
 * and fixes the path, and load and save then work on that path alone. Whatever cannot be read or
 * decoded counts as no token, which sends the caller to a new sign-in, while a failed save is
 * reported as an error.
 */
#include "tovan/oauth/token_cache.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/oauth/pkce.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/private_paths.hpp"

namespace tovan::oauth {

std::string encode_token_data(const TokenData& token) {
  Json j;
  j["access_token"] = token.access_token;
  // A missing value is written as null, which the decoder treats like an absent member.
  j["refresh_token"] = token.refresh_token ? Json(*token.refresh_token) : Json();
  j["expires_at"] = token.expires_at ? Json(format_rfc3339(*token.expires_at, FractionDigits::shortest,
                                                           UtcOffset::z))
                                     : Json();
  return j.dump();
}

std::optional<TokenData> decode_token_data(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto access = j.find("access_token");
  if (access == j.end() || !access->is_string()) return std::nullopt;
  TokenData t;
  t.access_token = access->get<std::string>();
  if (auto r = j.find("refresh_token"); r != j.end() && !r->is_null()) {
    // A wrong type rejects the whole token; only null or absence means that there is no refresh
    // token.
    if (!r->is_string()) return std::nullopt;
    t.refresh_token = r->get<std::string>();
  }
  if (auto e = j.find("expires_at"); e != j.end() && !e->is_null()) {
    if (!e->is_string()) return std::nullopt;
    auto when = parse_rfc3339(e->get<std::string>());
    // A malformed time must not turn into "none", since a token without expiry is used with no
    // time check at all.
    if (!when) return std::nullopt;
    t.expires_at = *when;
  }
  return t;
}

// The order of the scopes counts: "a,b" and "b,a" hash to different files. The hash also keeps
// slashes and colons of the host out of the name, which is 64 hex digits plus ".json".
std::string TokenStore::file_name(std::string_view host, std::string_view client_id,
                                  const std::vector<std::string>& scopes) {
  // No separator between the parts: the key is the plain concatenation.
  std::string key(host);
  key += client_id;
  for (std::size_t i = 0; i < scopes.size(); ++i) {
    if (i) key += ',';
    key += scopes[i];
  }
  return to_lower_hex(sha256(key)) + ".json";
}

Result<TokenStore> TokenStore::for_client(std::string_view host, std::string_view client_id,
                                          const std::vector<std::string>& scopes) {
  TOVAN_TRY(auto dir, config::paths::Paths::dir(config::paths::DirType::Config));
  const auto folder = dir / "databricks" / "oauth";
  if (auto made = os::create_private_folders(folder); !made) {
    return fail("Failed to create the OAuth token folder " + folder.string() + ": " + made.error().reason());
  }
  return TokenStore(folder / file_name(host, client_id, scopes));
}

std::optional<TokenData> TokenStore::load() const {
  std::ifstream in(path_, std::ios::binary);
  // The usual case before the first sign-in, hence not an error.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  // An empty file leaves the text empty, which is not JSON and so gives none.
  return decode_token_data(text.str());
}

Result<> TokenStore::save(const TokenData& token) const {
  auto written = os::write_private_file(path_, encode_token_data(token));
  if (!written) return fail(written.error().display());
  return {};
}

}  // namespace tovan::oauth
