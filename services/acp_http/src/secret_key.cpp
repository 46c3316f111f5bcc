/*
 * Checks whether a request carries the secret key, in a header value or in the token parameter of
 * its query. presents_key gathers both, and each one present must match under constant_time_equal.
 * The other two public functions also work on their own; the proxy handlers use the same
 * comparison for their secret.
 */
#include "tovan/acp_http/secret_key.hpp"

#include <string>

#include "form_decode.hpp"

namespace tovan::acp_http::auth {

namespace {

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

}  // namespace

// Folds the differences of all bytes into diff with no early exit, so for equal lengths the time
// does not show where the first mismatch lies. Returning from inside the loop would lose that.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Returns the decoded value of the first match; later repeats are ignored. "?token" and "?token="
// both give an empty string, which is distinct from nullopt for a missing parameter.
std::optional<std::string> query_parameter(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  // Cuts off a fragment so that it does not become part of the last value.
  if (const auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = acp_http::detail::form_decode(pair.substr(0, eq));
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string() : acp_http::detail::form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

bool presents_key(std::string_view key, std::optional<std::string_view> header, std::string_view target) {
  // A credential that is present and wrong refuses the request, whatever the other holds.
  const auto token = query_parameter(target, "token");
  // With neither credential there is nothing to compare, and without this test the last line would
  // accept the request.
  if (!header && !token) return false;
  if (header && !(visible_ascii(*header) && constant_time_equal(*header, key))) return false;
  // Reached with a header that matched or was absent. A correct header with a wrong or empty token
  // is still refused.
  return !token || constant_time_equal(*token, key);
}

}  // namespace tovan::acp_http::auth
