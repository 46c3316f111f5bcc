/*
 * Joins name and value pairs into one form string, escaping both sides of each `=`, keeping the
 * given order and repeated names.
 */
#include "tovan/http/form_encoding.hpp"

#include "tovan/base/percent_encoding.hpp"

namespace tovan::http {

std::string form_escape(std::string_view s) { return base::percent_escape(s, "-._*", true); }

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
