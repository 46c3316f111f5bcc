#include <fmt/format.h>

#include "tovan/openrouter_format/request_adjustments.hpp"

namespace tovan::openrouter_format {

namespace {

constexpr std::string_view kWord = "dollar_ref";

// True at the end of the text and at a byte that is not a UTF-8 continuation byte (10xxxxxx).
// Callers make sure that p is not past the end.
bool boundary(std::string_view s, std::size_t p) {
  return p == s.size() || (static_cast<unsigned char>(s[p]) & 0xc0) != 0x80;
}

// Four characters as a hexadecimal number the way a standard integer parse reads them
// (a leading "+" allowed).
std::optional<std::uint32_t> hex4(std::string_view h) {
  std::size_t i = 0;
  if (!h.empty() && h[0] == '+') i = 1;
  if (i == h.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (; i < h.size(); ++i) {
    const char c = h[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    // Callers pass four characters, so the value cannot exceed 0xffff.
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// Surrogates are refused, so an escaped surrogate pair is not joined into one character but left
// as text.
bool scalar(std::uint32_t v) { return v < 0xd800 || (v > 0xdfff && v <= 0x10ffff); }

void append_utf8(std::string& out, char32_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    // For example 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
    out += static_cast<char>(0xc0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3f));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xe0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (u & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (u & 0x3f));
  }
}

std::string decode_escapes(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "\\u") == 0 && i + 6 <= s.size()) {
      if (auto v = hex4(s.substr(i + 2, 4)); v && scalar(*v)) {
        append_utf8(out, static_cast<char32_t>(*v));
        i += 6;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// The length comes from the lead byte alone. Other bytes, stray continuation bytes included, count
// as 4, so callers must cut the length to what is left of the text.
std::size_t char_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xe0) == 0xc0) return 2;
  if ((c & 0xf0) == 0xe0) return 3;
  return 4;
}

bool word_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of a "$ref" match at `p`, or nothing.
std::optional<std::size_t> ref_at(std::string_view s, std::size_t p) {
  if (s[p] == '\\') {
    std::size_t n = 0;
    while (n < p && s[p - 1 - n] == '\\') ++n;
    if (n % 2 == 1) return std::nullopt;
  }
  std::size_t at = p;
  for (char32_t want : {U'$', U'r', U'e', U'f'}) {
    auto c = decode_char_at(s, at);
    if (!c || c->first != want) return std::nullopt;
    at = c->second;
  }
  // A word character after the match makes it a longer name: "$refs" and "$ref_id" are left alone,
  // while "$ref" before a quote matches. The next character may be escaped as well.
  if (auto next = decode_char_at(s, at); next && word_char(next->first)) return std::nullopt;
  return at;
}

}  // namespace

void collect_ref_placeholders(std::string_view text, std::set<std::string>& found) {
  std::size_t at = 0;
  while ((at = text.find(kWord, at)) != std::string_view::npos) {
    std::size_t end = at + kWord.size();
    // The number is taken in full, so "dollar_ref_12" is recorded as such, while "dollar_ref_x"
    // records only "dollar_ref".
    if (end + 1 < text.size() && text[end] == '_' && text[end + 1] >= '0' && text[end + 1] <= '9') {
      end += 1;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    }
    found.insert(std::string(text.substr(at, end - at)));
    at += kWord.size();
  }
}

std::optional<std::pair<char32_t, std::size_t>> decode_char_at(std::string_view s, std::size_t p) {
  if (p >= s.size() || !boundary(s, p)) return std::nullopt;
  if (s.compare(p, 2, "\\u") == 0) {
    if (p + 6 > s.size() || !boundary(s, p + 6)) return std::nullopt;
    auto v = hex4(s.substr(p + 2, 4));
    // A malformed escape gives nothing; its backslash is not read as a plain character.
    if (!v || !scalar(*v)) return std::nullopt;
    return std::pair{static_cast<char32_t>(*v), p + 6};
  }
  const auto c = static_cast<unsigned char>(s[p]);
  const std::size_t len = std::min(char_len(c), s.size() - p);
  char32_t cp = c;
  if (len > 1) {
    // The mask keeps the payload bits of the lead byte: 0x1f for 2 bytes, 0x0f for 3, 0x07 for 4.
    cp = c & (0xff >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[p + k]) & 0x3f);
  }
  return std::pair{cp, p + len};
}

void replace_schema_refs(Json& body) {
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array()) return;
  std::vector<std::pair<std::size_t, std::string>> results;
  for (std::size_t i = 0; i < messages->size(); ++i) {
    const Json& m = (*messages)[i];
    if (!m.is_object()) continue;
    auto role = m.find("role");
    auto content = m.find("content");
    if (role == m.end() || !role->is_string() || *role != "tool" || content == m.end() || !content->is_string()) continue;
    results.emplace_back(i, content->get<std::string>());
  }
  if (results.empty()) return;
  std::set<std::string> used;
  for (const auto& [_, text] : results) {
    collect_ref_placeholders(text, used);
    // The decoded text is searched as well, so a name spelled with escapes cannot clash with the
    // chosen one.
    collect_ref_placeholders(decode_escapes(text), used);
  }
  std::string placeholder(kWord);
  // Tries "dollar_ref", then "dollar_ref_2", "dollar_ref_3" and so on; the set is finite, so a
  // free name is found.
  for (int n = 2; used.contains(placeholder); ++n) placeholder = fmt::format("{}_{}", kWord, n);
  const std::string note = fmt::format(
      "[OpenRouter/Gemini compatibility: interpret `{}` as the JSON Schema key formed by `$` followed by `ref`.]\n",
      placeholder);
  for (const auto& [index, text] : results) {
    std::string out;
    bool matched = false;
    std::size_t copied = 0;
    std::size_t p = 0;
    // In {"$ref":1} the match starts at 2 and ends at 6: bytes 0 and 1 are copied, the placeholder
    // is added, and both copied and p move to 6.
    while (p < text.size()) {
      if (auto end = ref_at(text, p)) {
        out.append(text, copied, p - copied);
        out += placeholder;
        copied = p = *end;
        matched = true;
        continue;
      }
      // Steps by whole characters and never past the end, even when the last character is cut
      // short.
      p += std::min(char_len(static_cast<unsigned char>(text[p])), text.size() - p);
    }
    if (!matched) continue;
    out.append(text, copied, std::string::npos);
    (*messages)[index]["content"] = note + out;
  }
}

}  // namespace tovan::openrouter_format
