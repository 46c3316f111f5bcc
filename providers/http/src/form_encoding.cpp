#include "tovan/http/form_encoding.hpp"

namespace tovan::http {

namespace {

// ASCII letters and digits and the `kept` marks stay; with `plus`, a space is '+';
// every other byte is %XX.
std::string escape(std::string_view s, std::string_view kept, bool plus) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string form_escape(std::string_view s) { return escape(s, "-._*", true); }

std::string percent_encode(std::string_view s) { return escape(s, "-._~", false); }

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) {
      out += '&';
    }
    out += form_escape(k);
    out += '=';
    out += form_escape(v);
  }
  return out;
}

}  // namespace tovan::http
