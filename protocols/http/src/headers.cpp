/*
 * Keeps header fields as an ordered list, matching names without regard to case, and checks names
 * and values for characters a header may not hold. A name can occur several times: `add` appends
 * without replacing, `get` returns the first match and `get_all` returns them all in order.
 */
#include "tovan/http/headers.hpp"

#include <algorithm>

namespace tovan::http {

namespace {
bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}
}  // namespace

bool valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

// Refuses control characters except tab, so a CR or LF cannot split the header line. Bytes from
// 128 up pass, and so does an empty value.
bool valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 32 && c != 127);
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void HeaderMap::set(std::string name, std::string value) {
  // Must come before the append, which moves `name` away and would itself be removed.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HeaderMap::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

// Does nothing when there is no field yet to continue.
void HeaderMap::extend_last(std::string_view more) {
  if (!fields_.empty()) fields_.back().second += more;
}

std::optional<std::string> HeaderMap::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (iequals(f.first, name)) return f.second;
  }
  return std::nullopt;
}

std::vector<std::string> HeaderMap::get_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (iequals(f.first, name)) out.push_back(f.second);
  }
  return out;
}

}  // namespace tovan::http
