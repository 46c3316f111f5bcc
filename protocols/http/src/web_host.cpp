/*
 * Turns loosely written URLs and hosts into one canonical form, the way a browser reads them.
 * web_url has web_url_text repair the text, parses it, and for the special schemes replaces the
 * host with what web_host returns. web_host sends a bracketed host through the IPv6 reader and
 * writer, and other hosts through percent-decoding, domain conversion and, if the last label is a
 * number, the IPv4 reader. is_loopback_host compares that canonical form, so differing spellings
 * of an address match. Failures come back as error text.
 */
#include "tovan/http/web_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/unicode/idna.hpp"

namespace tovan::http {
namespace {

// Applied after percent-decoding and domain conversion, so an escaped separator such as "%2F"
// can't enter the host as a '/'.
bool forbidden_domain_byte(unsigned char c) {
  constexpr std::string_view kForbidden = " #%/:<>?@[\\]^|";
  return c <= 0x20 || c == 0x7f || kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it stays as it is, and web_host refuses a host that still
    // has one at the end.
    if (text[i] == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
        base::hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal; an empty part
// after a prefix is 0.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // "0x7f" is 127, "010" is 8, and "08" is no number, as 8 is no octal digit.
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = base::hex_digit_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Anything past 2^32 is out of range whatever follows; keep it from wrapping.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), std::uint64_t{1} << 40);
  }
  return value;
}

// Gives at least one part, so callers may use back() at once; "a." gives "a" and an empty part.
std::vector<std::string_view> dot_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = dot_parts(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // Plain digits count even where ipv4_number refuses them: "a.09" must end as an invalid IPv4
  // address, not pass as a domain name.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

// The last part fills the bytes the others leave: in "127.1" the 1 could be as large as 2^24 - 1,
// and the result is 127.0.0.1.
std::optional<std::string> ipv4_host(std::string_view domain) {
  auto parts = dot_parts(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

using Pieces = std::array<std::uint16_t, 8>;

// The dotted IPv4 tail of an IPv6 address, into two pieces.
bool ipv6_tail(std::string_view text, std::size_t& at, Pieces& pieces, std::size_t& index) {
  // The tail needs two free pieces, so index may be 6 at most.
  if (index > 6) return false;
  int seen = 0;
  while (at < text.size()) {
    if (seen > 0) {
      if (text[at] != '.' || seen == 4) return false;
      ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    int value = -1;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (value == 0) return false;  // no leading zeros
      value = (value < 0 ? 0 : value * 10) + (text[at] - '0');
      if (value > 255) return false;
      ++at;
    }
    pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + value);
    ++seen;
    if (seen == 2 || seen == 4) ++index;
  }
  return seen == 4;
}

// Takes the text without brackets. index is the next piece to fill, and compress is the index just
// after the "::", which itself counts as one zero piece.
std::optional<Pieces> ipv6_address(std::string_view text) {
  Pieces pieces{};
  std::size_t index = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  if (at < text.size() && text[at] == ':') {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    at += 2;
    compress = ++index;
  }
  while (at < text.size()) {
    if (index == 8) return std::nullopt;
    if (text[at] == ':') {
      if (compress) return std::nullopt;
      ++at;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at < text.size() && base::hex_digit_value(text[at]) >= 0) {
      value = value * 16 + static_cast<unsigned>(base::hex_digit_value(text[at]));
      ++at;
      ++length;
    }
    if (at < text.size() && text[at] == '.') {
      if (length == 0) return std::nullopt;
      // These digits were read as hexadecimal; go back so that the tail reads them again as
      // decimal.
      at -= length;
      if (!ipv6_tail(text, at, pieces, index)) return std::nullopt;
      break;
    }
    if (at < text.size() && text[at] == ':') {
      ++at;
      // A single ':' at the end has no piece after it.
      if (at >= text.size()) return std::nullopt;
    } else if (at < text.size()) {
      return std::nullopt;
    }
    pieces[index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last first, and the zeros there take their
    // place. For "::1", compress is 1 and index is 2, so one swap puts the 1 into piece 7.
    std::size_t swaps = index - *compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[*compress + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return std::nullopt;
  }
  return pieces;
}

// Lower-case hexadecimal pieces; the first longest run of two or more zero pieces is "::".
std::string ipv6_text(const Pieces& pieces) {
  // A best of 8 means no run. Starting at length 1 leaves a lone zero written out, and the strict
  // '>' below keeps the first of equal runs.
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before has already written one ':', so only a run at the start needs both.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool is_hex(char c) { return base::hex_digit_value(c) >= 0; }

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  const std::string s = base::ascii_lower(scheme);
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::expected<std::string, std::string> web_host(std::string_view encoded_host) {
  if (encoded_host.empty()) return std::unexpected(std::string("empty host"));
  if (encoded_host.starts_with("[")) {
    std::optional<Pieces> address;
    if (encoded_host.size() >= 2 && encoded_host.ends_with("]")) {
      address = ipv6_address(encoded_host.substr(1, encoded_host.size() - 2));
    }
    if (!address) return std::unexpected(std::string("invalid IPv6 address"));
    return ipv6_text(*address);
  }
  // Decoded bytes need not be valid UTF-8, so they are made so before the conversion.
  const std::string decoded = base::to_valid_utf8(percent_decode(encoded_host));
  auto ascii = unicode::domain_to_ascii(decoded);
  if (!ascii) return std::unexpected(std::string("invalid international domain name"));
  for (char c : *ascii) {
    if (forbidden_domain_byte(static_cast<unsigned char>(c))) return std::unexpected(std::string("invalid domain character"));
  }
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = ipv4_host(*ascii);
    if (!ipv4) return std::unexpected(std::string("invalid IPv4 address"));
    return std::move(*ipv4);
  }
  return std::move(*ascii);
}

bool is_loopback_host(std::string_view encoded_host) {
  const auto host = web_host(encoded_host);
  // A host that can't be read is not loopback.
  if (!host) return false;
  // Once read, only an IPv4 address is all digits and dots.
  const bool ipv4 = host->find_first_not_of("0123456789.") == std::string::npos;
  return *host == "localhost" || *host == "[::1]" || (ipv4 && host->starts_with("127."));
}

std::string web_url_text(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  const auto colon = text.find(':');
  const bool special = colon != std::string_view::npos && is_special_scheme(text.substr(0, colon));
  std::string out;
  out.reserve(text.size());
  bool in_query = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '?' || c == '#') in_query = true;
    // Past '?' or '#' a backslash is data and gets escaped below.
    if (c == '\\' && special && !in_query) {
      out += '/';
    } else if (c == '%' && !(i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]))) {
      out += "%25";
    } else if (b < 0x20 || b >= 0x7f || std::string_view(" \"<>`{}|^\\").find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<std::string, std::string> web_url(std::string_view text) {
  const std::string prepared = web_url_text(text);
  auto parsed = boost::urls::parse_uri(prepared);
  if (!parsed) {
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const auto colon = prepared.find(':');
    // Tells a missing scheme from other parse errors: it must start with a letter, and the first
    // character outside the allowed set must be the colon.
    const bool scheme = colon != std::string::npos && colon > 0 && kLetters.find(prepared[0]) != std::string_view::npos &&
                        prepared.find_first_not_of(std::string(kLetters) + "0123456789+-.") == colon;
    if (!scheme) return std::unexpected(std::string("relative URL without a base"));
    return std::unexpected(parsed.error().message());
  }
  boost::urls::url url(*parsed);
  // Other schemes skip the host and port checks and keep their host as written.
  if (!is_special_scheme(url.scheme())) return std::string(url.buffer());
  url.normalize_scheme();
  if (url.scheme() == "file" && url.encoded_host().empty()) return std::string(url.buffer());
  std::uint32_t port = 0;
  for (char c : url.port()) {  // digits only, as parsed; leading zeros allowed
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at each digit, so port stays far below overflow however many digits there are.
    if (port > 65535) return std::unexpected(std::string("invalid port number"));
  }
  TOVAN_TRY(auto host, web_host(url.encoded_host()));
  url.set_encoded_host(host);
  return std::string(url.buffer());
}

}  // namespace tovan::http
