#pragma once
// application/x-www-form-urlencoded bodies and queries, and percent-encoding.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/base/percent_encoding.hpp"

namespace tovan::http {

// ASCII letters, digits and "-._*" kept, a space as '+', every other byte as %XX.
[[nodiscard]] std::string form_escape(std::string_view s);
// A path segment or query value of any text, its unreserved characters kept.
using base::percent_encode;
// name=value pairs, each side escaped, joined by '&'.
[[nodiscard]] std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tovan::http
