/*
 * Builds the Content-Security-Policy text for the outer proxy page from comma-separated domain
 * lists. Each list is split, and each piece is trimmed, checked and rewritten to a plain source;
 * pieces that fail are dropped without an error. The survivors are appended to fixed directives,
 * so a bad entry costs only itself and the policy keeps its base form. The checks matter because
 * the pieces end up inside a policy where spaces and semicolons have meaning.
 */
#include <boost/asio/ip/address.hpp>

#include "tovan/acp_http/app_proxy.hpp"

namespace tovan::acp_http::mcp_app_proxy {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Entries longer than one byte are compared as whole byte sequences, so a multi-byte character is
// never cut in half. The outer loop repeats until a full pass removes nothing, because removing
// one kind of space can expose another that was already tried.
std::string_view trim_unicode(std::string_view s) {
  static constexpr std::string_view spaces[] = {" ", "\t", "\n", "\r", "\v", "\f", "\u00a0", "\u2028", "\u2029",
                                                "\u3000", "\u200a", "\u2009", "\u2002", "\u2003", "\u0085"};
  bool changed = true;
  while (changed && !s.empty()) {
    changed = false;
    for (auto sp : spaces) {
      if (s.starts_with(sp)) s.remove_prefix(sp.size()), changed = true;
      if (s.ends_with(sp)) s.remove_suffix(sp.size()), changed = true;
    }
  }
  return s;
}

// Checks the range by length and text, so a long run of digits cannot overflow a number. Leading
// zeros are dropped first: "00443" is compared as "443".
bool valid_port(std::string_view port) {
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto digits = port.find_first_not_of('0');
  // Only zeros were given, which is port 0 and within range.
  if (digits == std::string_view::npos) return true;
  port.remove_prefix(digits);
  // Two strings of five digits sort the same way as their numbers, so "65535" passes and "65536"
  // fails.
  return port.size() < 5 || (port.size() == 5 && port <= "65535");
}

bool dotted_ipv4(std::string_view host) {
  if (host.size() > 15) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v4(std::string(host), ec);
  return !ec;
}

bool ipv6_text(std::string_view host) {
  // A percent sign would introduce a zone id, which the address parser may accept but a policy
  // source cannot carry.
  if (host.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address_v6(std::string(host), ec);
  return !ec;
}

// Requires at least one dot, and labels of ASCII letters, digits and inner hyphens. Empty labels
// fail, so "a..b", ".a" and "a." are all refused.
bool dotted_name(std::string_view host) {
  if (host.find('.') == std::string_view::npos) return false;
  while (true) {
    const auto dot = host.find('.');
    const auto label = host.substr(0, dot);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    host = host.substr(dot + 1);
  }
}

}  // namespace

// Separates host from port, then accepts localhost, an IP address or a dotted name. A lone star is
// refused, as is text with an @, so user info cannot get into a source.
bool is_valid_csp_host(std::string_view text) {
  if (text.empty() || text == "*" || text.find('@') != std::string_view::npos) return false;
  std::string_view host;
  // Kept optional to tell a missing port from an empty one: "example.com" passes, while
  // "example.com:" has an empty port and fails.
  std::optional<std::string_view> port;
  const auto close = text.find(']');
  if (text.front() == '[' && close != std::string_view::npos) {
    host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      host = text;
    } else if (colon == 0) {
      // A single leading colon means there is a port but no host.
      return false;
    } else if (text.substr(0, colon).find(':') != std::string_view::npos) {
      // More than one colon without brackets is read as a bare IPv6 address such as "::1", with no
      // port split off.
      host = text;
    } else {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
  if (port && !valid_port(*port)) return false;
  // The wildcard is taken off before the name check, since a star is not a valid label character.
  // "*.example.com" is checked as "example.com"; "*.com" leaves "com", which has no dot and fails.
  if (host.size() >= 2 && host.starts_with("*.")) host.remove_prefix(2);
  if (ascii_lower(host) == "localhost") return true;
  return dotted_ipv4(host) || ipv6_text(host) || dotted_name(host);
}

std::optional<std::string> normalize_csp_source(std::string_view piece) {
  piece = trim_unicode(piece);
  if (piece.empty()) return std::nullopt;
  // A semicolon would start a new directive and a space a new source. Refusing quotes also keeps
  // keywords such as 'unsafe-eval' out of the lists.
  if (piece.find_first_of("\t\n\f\r \"',;") != std::string_view::npos) return std::nullopt;
  const auto sep = piece.find("://");
  if (sep == std::string_view::npos) {
    // Without a scheme no path is cut off, so "example.com/x" fails on the slash in its last
    // label.
    if (!is_valid_csp_host(piece)) return std::nullopt;
    return ascii_lower(piece);
  }
  const std::string scheme = ascii_lower(piece.substr(0, sep));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return std::nullopt;
  const auto rest = piece.substr(sep + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (!is_valid_csp_host(authority)) return std::nullopt;
  return scheme + "://" + ascii_lower(authority);
}

// Keeps the order and any duplicates. "a.com,,bad,b.com" yields "a.com" and "b.com": the empty
// piece and the name without a dot are skipped. A missing list gives an empty result.
std::vector<std::string> parse_csp_sources(const std::optional<std::string>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  std::string_view rest = *list;
  while (true) {
    const auto comma = rest.find(',');
    if (auto source = normalize_csp_source(rest.substr(0, comma))) out.push_back(std::move(*source));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return out;
}

// The sandbox page depends on the fixed parts: its inline script needs 'unsafe-inline', its fetch
// to the transport needs connect-src 'self', and the guest frame needs guest_base_url in
// frame-src.
std::string build_outer_csp(const std::optional<std::string>& connect, const std::optional<std::string>& resource,
                            const std::optional<std::string>& frame, const std::optional<std::string>& base_uri,
                            const std::optional<std::string>& script, std::string_view guest_base_url) {
  // Puts a space before each source, so the result can be joined straight onto a directive and an
  // empty list adds nothing.
  auto addition = [](const std::optional<std::string>& list) {
    std::string out;
    for (const auto& s : parse_csp_sources(list)) out += " " + s;
    return out;
  };
  // Resource domains are shared by the script, style, image, font and media directives; script
  // domains widen only the two script directives.
  const std::string res = addition(resource);
  const std::string scr = addition(script);
  std::string frame_directive = "frame-src 'self' " + std::string(guest_base_url) + addition(frame);
  const std::vector<std::string> directives = {
      "default-src 'none'",
      "script-src 'self' 'unsafe-inline'" + res + scr,
      "script-src-elem 'self' 'unsafe-inline'" + res + scr,
      "style-src 'self' 'unsafe-inline'" + res,
      "style-src-elem 'self' 'unsafe-inline'" + res,
      "connect-src 'self'" + addition(connect),
      "img-src 'self' data: blob:" + res,
      "font-src 'self'" + res,
      "media-src 'self' data: blob:" + res,
      frame_directive,
      "object-src 'none'",
      "form-action 'none'",
      "base-uri 'self'" + addition(base_uri),
  };
  std::string policy;
  for (const auto& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d;
  }
  return policy;
}

}  // namespace tovan::acp_http::mcp_app_proxy
