/*
 * Reads the claims of a JWT's JSON payload and picks the account id out of them. claims_from_text
 * runs read_claims, which hands the nested parts to read_auth and read_orgs, and turns a reading
 * error into nullopt. No signature is looked at here; the text is taken as it comes.
 */
#include "tovan/chatgpt_codex/jwt_claims.hpp"

#include "tovan/base/try.hpp"
#include "tovan/json/codec.hpp"
#include "tovan/json/object_reader.hpp"

namespace tovan::chatgpt_codex {
namespace {

constexpr json::RecordForm kClaimsForm{.positional = false};

json::Result<AuthClaims> read_auth(const json::Node& node) {
  json::ObjectReader r(node, "struct AuthClaims", kClaimsForm);
  AuthClaims out;
  out.chatgpt_account_id = r.optional<std::string>("chatgpt_account_id");
  return r.finish(std::move(out));
}

json::Result<OrgInfo> read_org(const json::Node& node) {
  json::ObjectReader r(node, "struct OrgInfo", kClaimsForm);
  OrgInfo out;
  out.id = r.required<std::string>("id");
  return r.finish(std::move(out));
}

json::Result<std::vector<OrgInfo>> read_orgs(const json::Node& node) { return json::decode_list(node, &read_org); }

json::Result<JwtClaims> read_claims(const json::Node& node) {
  json::ObjectReader r(node, "struct JwtClaims", kClaimsForm);
  JwtClaims out;
  out.chatgpt_account_id = r.optional<std::string>("chatgpt_account_id");
  out.auth = r.optional(kAuthClaim, &read_auth);
  out.organizations = r.optional("organizations", &read_orgs);
  return r.finish(std::move(out));
}

}  // namespace

// The top-level claim wins over the one under kAuthClaim, and that over the first organization:
// with ids "a" and "b" in organizations alone, the result is "a". Only presence is tested, so an
// empty string in an earlier place still wins.
std::optional<std::string> JwtClaims::account_id() const {
  if (chatgpt_account_id) return chatgpt_account_id;
  if (auth && auth->chatgpt_account_id) return auth->chatgpt_account_id;
  if (organizations && !organizations->empty()) return organizations->front().id;
  return std::nullopt;
}

std::optional<JwtClaims> claims_from_text(std::string_view text) {
  auto claims = json::from_text_with(text, &read_claims);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

}  // namespace tovan::chatgpt_codex
