/*
 * Decides whether a request's Origin value is accepted, from a fixed list of exact strings plus an
 * optional rule for loopback web origins. make_allowed_origins builds the policy once, and
 * is_origin_allowed tries the list first and the loopback rule second. The loopback rule takes the
 * origin apart much as a browser's URL parser would, then leaves the verdict on the bare host to
 * http::is_loopback_host.
 */
#include "tovan/acp_http/origin_policy.hpp"

#include <string>

#include "tovan/http/web_host.hpp"

namespace tovan::acp_http {

namespace {

// Changes only A to Z, so the result does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

bool loopback_origin(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  // URL parsing drops tabs and surrounding spaces.
  std::string text;
  for (char c : value) {
    if (c != '\t') text.push_back(c);
  }
  const auto first = text.find_first_not_of(' ');
  // A value of nothing but spaces and tabs ends here, so the trimming below has at least one
  // character to keep.
  if (first == std::string::npos) return false;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);

  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string scheme = lowered(std::string_view(text).substr(0, colon));
  if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos) return false;
  if (scheme[0] < 'a' || scheme[0] > 'z') return false;
  if (scheme != "http" && scheme != "https") return false;
  // Special schemes take any run of slashes (and backslashes) before the authority.
  std::string_view rest = std::string_view(text).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // The authority ends at the first slash, backslash, question mark or hash; with none of them,
  // end is npos and the whole rest is taken.
  const auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return false;
  std::string_view host;
  std::string_view port;
  // An IPv6 host contains colons itself, so the closing bracket marks its end, not the first
  // colon. The brackets stay in host: "[::1]:80" gives "[::1]" and "80".
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    const auto pc = authority.find(':');
    host = authority.substr(0, pc);
    if (pc != std::string_view::npos) port = authority.substr(pc + 1);
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // With only digits left and at most five of them, stoul can neither throw nor overflow; 65535
  // passes and 65536 does not.
  if (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) > 65535)) return false;
  if (host.empty()) return false;
  // A browser sends the host as it read it: never with an escape in it.
  if (host.find('%') != std::string_view::npos) return false;
  return http::is_loopback_host(host);
}

}  // namespace

std::vector<std::string> default_allowed_origins() { return {"null", "file://"}; }

AllowedOrigins make_allowed_origins(std::vector<std::string> given, bool require_key) {
  if (!given.empty()) return {std::make_shared<const std::vector<std::string>>(std::move(given)), false};
  if (require_key) return {std::make_shared<const std::vector<std::string>>(default_allowed_origins()), true};
  return {std::make_shared<const std::vector<std::string>>(), true};
}

// List entries must match byte for byte, including case and port. A policy without a list is valid
// and falls through to the loopback rule.
bool is_origin_allowed(const AllowedOrigins& policy, std::string_view origin) {
  if (policy.origins) {
    for (const auto& o : *policy.origins) {
      if (o == origin) return true;
    }
  }
  if (!policy.allow_loopback) return false;
  return loopback_origin(origin);
}

}  // namespace tovan::acp_http
