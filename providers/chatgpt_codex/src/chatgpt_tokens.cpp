#include "tovan/chatgpt_codex/chatgpt_tokens.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/chatgpt_codex/jwt_claims.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/private_paths.hpp"

namespace tovan::chatgpt_codex {
namespace {

using Json = nlohmann::json;

bool text_or_null(const Json& v, std::optional<std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

std::optional<TokenData> from_values(const Json& access, const Json& refresh, const Json* id, const Json& expires,
                                     const Json* account) {
  if (!access.is_string() || !refresh.is_string() || !expires.is_string()) return std::nullopt;
  TokenData t;
  t.access_token = access.get<std::string>();
  t.refresh_token = refresh.get<std::string>();
  if (id && !text_or_null(*id, t.id_token)) return std::nullopt;
  if (account && !text_or_null(*account, t.account_id)) return std::nullopt;
  auto when = parse_rfc3339(expires.get<std::string>());
  if (!when) return std::nullopt;
  t.expires_at = *when;
  return t;
}

}  // namespace

std::string encode_tokens(const TokenData& t) {
  tovan::Json j;
  j["access_token"] = t.access_token;
  j["refresh_token"] = t.refresh_token;
  j["id_token"] = t.id_token ? tovan::Json(*t.id_token) : tovan::Json();
  j["expires_at"] = format_rfc3339(t.expires_at, FractionDigits::shortest, UtcOffset::z);
  j["account_id"] = t.account_id ? tovan::Json(*t.account_id) : tovan::Json();
  return j.dump();
}

std::optional<TokenData> decode_tokens(std::string_view text) {
  auto j = parse_json_strictly(text);
  if (!j) return std::nullopt;
  if (j->is_array()) {
    if (j->size() < 4 || j->size() > 5) return std::nullopt;
    const Json* account = j->size() == 5 ? &(*j)[4] : nullptr;
    return from_values((*j)[0], (*j)[1], &(*j)[2], (*j)[3], account);
  }
  if (!j->is_object()) return std::nullopt;
  auto get = [&](const char* name) -> const Json* {
    auto it = j->find(name);
    return it == j->end() ? nullptr : &*it;
  };
  const Json* access = get("access_token");
  const Json* refresh = get("refresh_token");
  const Json* expires = get("expires_at");
  if (!access || !refresh || !expires) return std::nullopt;
  return from_values(*access, *refresh, get("id_token"), *expires, get("account_id"));
}

std::optional<TokenData> load_tokens(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return decode_tokens(text.str());
}

Result<> save_tokens(const std::filesystem::path& path, const TokenData& tokens) {
  auto written = os::write_private_file(path, encode_tokens(tokens));
  if (!written) return fail(written.error().display());
  return {};
}

Result<TokenResponse> parse_token_response(std::string_view body) {
  auto decode_error = [](std::string why) { return fail("error decoding response body: " + why); };
  auto j = parse_json_strictly(body);
  if (!j || !j->is_object()) return decode_error("not a JSON object");
  TokenResponse r;
  auto access = j->find("access_token");
  if (access == j->end() || !access->is_string()) return decode_error("missing field `access_token`");
  r.access_token = access->get<std::string>();
  auto refresh = j->find("refresh_token");
  if (refresh == j->end() || !refresh->is_string()) return decode_error("missing field `refresh_token`");
  r.refresh_token = refresh->get<std::string>();
  if (auto id = j->find("id_token"); id != j->end() && !text_or_null(*id, r.id_token)) {
    return decode_error("invalid type for `id_token`");
  }
  if (auto exp = j->find("expires_in"); exp != j->end() && !exp->is_null()) {
    if (!exp->is_number_integer()) return decode_error("invalid type for `expires_in`");
    if (exp->is_number_unsigned() && exp->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return decode_error("`expires_in` out of range");
    }
    r.expires_in = exp->get<std::int64_t>();
  }
  return r;
}

Result<std::filesystem::path> token_file_path() {
  TOVAN_TRY(auto dir, config::paths::Paths::dir(config::paths::DirType::Config));
  auto path = dir / "chatgpt_codex" / "tokens.json";
  (void)os::create_private_folders(path.parent_path());
  return path;
}

}  // namespace tovan::chatgpt_codex
