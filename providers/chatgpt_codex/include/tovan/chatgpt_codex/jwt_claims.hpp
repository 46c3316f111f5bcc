#pragma once
// The claims the ChatGPT provider reads from its identity and access tokens, and the rule
// that picks the account id out of them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::chatgpt_codex {

// The identity provider's namespaced claim group.
inline constexpr std::string_view kAuthClaim = "https://api.openai.com/auth";

struct AuthClaims {
  std::optional<std::string> chatgpt_account_id;
};
struct OrgInfo {
  std::string id;
};
struct JwtClaims {
  std::optional<std::string> chatgpt_account_id;
  std::optional<AuthClaims> auth;
  std::optional<std::vector<OrgInfo>> organizations;

  // The top-level id, else the auth group's, else the first organization's; an empty
  // text counts as present.
  [[nodiscard]] std::optional<std::string> account_id() const;
};

// A token payload's claims: members not listed are passed over; a listed member given
// twice or of the wrong type, an organization without a string id, or anything but white
// space after the object makes the whole payload unreadable.
std::optional<JwtClaims> claims_from_text(std::string_view text);

}  // namespace tovan::chatgpt_codex
