#pragma once
// application/x-www-form-urlencoded bodies and queries, and percent-encoding.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovan::http {

// ASCII letters, digits and "-._*" kept, a space as '+', every other byte as %XX.
[[nodiscard]] std::string form_escape(std::string_view s);
// The unreserved characters of a URI (ASCII letters, digits and "-._~") kept, every
// other byte as %XX: a path segment or query value of any text.
[[nodiscard]] std::string percent_encode(std::string_view s);
// name=value pairs, each side escaped, joined by '&'.
[[nodiscard]] std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tovan::http
