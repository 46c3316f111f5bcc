#include "tovan/acp_http/origin_policy.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace tovan::acp_http {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// One part of a URL's IPv4 host: decimal, 0x hexadecimal or 0-led octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (char c : part) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0 || d >= base) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (n > 0xFFFFFFFFULL) return std::nullopt;
  }
  return n;
}

enum class HostKind { ipv4, ipv6, domain, invalid };

// The host as URL parsing reads it: an IPv4 host when its last label is numeric.
HostKind classify(const std::string& host, std::uint32_t& ipv4) {
  std::vector<std::string_view> parts;
  std::string_view rest = host;
  while (true) {
    const auto dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const auto last_numeric = ipv4_number(parts.back());
  const bool looks_numeric = !parts.back().empty() &&
                             parts.back().find_first_not_of("0123456789") == std::string_view::npos;
  if (!last_numeric && !looks_numeric) {
    if (parts.back().size() > 2 && parts.back()[0] == '0' && parts.back()[1] == 'x' &&
        parts.back().find_first_not_of("0123456789abcdef", 2) == std::string_view::npos) {
      return HostKind::invalid;
    }
    return HostKind::domain;
  }
  if (parts.size() > 4) return HostKind::invalid;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return HostKind::invalid;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return HostKind::invalid;
  }
  const unsigned spare = 5 - static_cast<unsigned>(numbers.size());
  if (numbers.back() >= (1ULL << (8 * spare))) return HostKind::invalid;
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  ipv4 = static_cast<std::uint32_t>(value);
  return HostKind::ipv4;
}

bool ipv6_is_loopback(std::string_view text) {
  // Only the forms of ::1: groups of zeros then a final 1, with or without "::".
  std::string s = lowered(text);
  if (s.find('.') != std::string::npos) return false;  // an embedded IPv4 part is never ::1
  std::array<std::uint32_t, 8> groups{};
  std::vector<std::string> head;
  std::vector<std::string> tail;
  const auto gap = s.find("::");
  auto split = [](std::string_view part, std::vector<std::string>& out) {
    if (part.empty()) return true;
    while (true) {
      const auto colon = part.find(':');
      out.emplace_back(part.substr(0, colon));
      if (colon == std::string_view::npos) return true;
      part = part.substr(colon + 1);
    }
  };
  if (gap == std::string::npos) {
    split(s, head);
    if (head.size() != 8) return false;
  } else {
    if (s.find("::", gap + 1) != std::string::npos) return false;
    split(std::string_view(s).substr(0, gap), head);
    split(std::string_view(s).substr(gap + 2), tail);
    if (head.size() + tail.size() > 7) return false;
  }
  std::vector<std::string> all = head;
  if (gap != std::string::npos) all.resize(8 - tail.size(), "0");
  all.insert(all.end(), tail.begin(), tail.end());
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& g = all[i];
    if (g.empty() || g.size() > 4) return false;
    std::uint32_t n = 0;
    for (char c : g) {
      const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      n = n * 16 + static_cast<std::uint32_t>(d);
    }
    groups[i] = n;
  }
  for (std::size_t i = 0; i < 7; ++i) {
    if (groups[i] != 0) return false;
  }
  return groups[7] == 1;
}

bool percent_free_host_char(char c) {
  // Bytes URL parsing refuses in a host (a forbidden domain code point).
  switch (c) {
  case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
  case '[': case '\\': case ']': case '^': case '|':
    return false;
  default:
    return static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
  }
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
  const auto end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return false;
  std::string_view host;
  std::string_view port;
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
  if (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) > 65535)) return false;
  if (host.empty()) return false;
  if (host.front() == '[') return ipv6_is_loopback(host.substr(1, host.size() - 2));
  if (host.find('%') != std::string_view::npos) return false;
  for (char c : host) {
    if (!percent_free_host_char(c)) return false;
  }
  const std::string name = lowered(host);
  std::uint32_t address = 0;
  switch (classify(name, address)) {
  case HostKind::ipv4:
    return (address >> 24) == 127;
  case HostKind::domain:
    return name == "localhost";
  default:
    return false;
  }
}

}  // namespace

std::vector<std::string> default_allowed_origins() { return {"null", "file://"}; }

AllowedOrigins make_allowed_origins(std::vector<std::string> given, bool require_key) {
  if (!given.empty()) return {std::make_shared<const std::vector<std::string>>(std::move(given)), false};
  if (require_key) return {std::make_shared<const std::vector<std::string>>(default_allowed_origins()), true};
  return {std::make_shared<const std::vector<std::string>>(), true};
}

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
