#include "tovan/chatgpt_codex/jwt_claims.hpp"

#include <set>

namespace tovan::chatgpt_codex {
namespace {

// Absent and null are both none; another type than text is a failure.
bool optional_text(const nlohmann::json& object, std::string_view name, std::optional<std::string>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<std::string> JwtClaims::account_id() const {
  if (chatgpt_account_id) return chatgpt_account_id;
  if (auth && auth->chatgpt_account_id) return auth->chatgpt_account_id;
  if (organizations && !organizations->empty()) return organizations->front().id;
  return std::nullopt;
}

std::optional<nlohmann::json> parse_json_strictly(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  std::vector<std::set<std::string>> names;
  bool repeated = false;
  auto check = [&](int, Event event, nlohmann::json& parsed) {
    if (event == Event::object_start) {
      names.emplace_back();
    } else if (event == Event::object_end) {
      if (!names.empty()) names.pop_back();
    } else if (event == Event::key && !names.empty()) {
      if (!names.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  auto j = nlohmann::json::parse(text.begin(), text.end(), check, false);
  if (j.is_discarded() || repeated) return std::nullopt;
  return j;
}

std::optional<JwtClaims> claims_from_json(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  JwtClaims claims;
  if (!optional_text(payload, "chatgpt_account_id", claims.chatgpt_account_id)) return std::nullopt;
  if (auto it = payload.find(kAuthClaim); it != payload.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    AuthClaims auth;
    if (!optional_text(*it, "chatgpt_account_id", auth.chatgpt_account_id)) return std::nullopt;
    claims.auth = std::move(auth);
  }
  if (auto it = payload.find("organizations"); it != payload.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    std::vector<OrgInfo> orgs;
    for (const auto& org : *it) {
      if (!org.is_object()) return std::nullopt;
      auto id = org.find("id");
      if (id == org.end() || !id->is_string()) return std::nullopt;
      orgs.push_back({id->get<std::string>()});
    }
    claims.organizations = std::move(orgs);
  }
  return claims;
}

}  // namespace tovan::chatgpt_codex
