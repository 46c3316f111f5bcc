#pragma once
// A user's OpenAI-style base URL ("host/openai/v1?tenant=x") turned into the client's
// host, its query parameters and whether requests carry the "v1" prefix themselves.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovan::openai {

// Adds "http://" for a loopback or unspecified host, else "https://", when the text has
// no "://"; trims white space either way.
std::string normalize_base_url(std::string_view text);

struct BaseUrl {
  std::string base;  // origin, then the path without trailing "/" and a final "/v1"
  std::vector<std::pair<std::string, std::string>> query;
  bool version_prefix = false;  // requests go under "v1/"
};

// Fails with "Invalid OPENAI_BASE_URL '<normalised text>': <reason>", whoever the caller is.
std::expected<BaseUrl, std::string> parse_base_url(std::string_view text);

// A base URL split for a client that talks to its origin: the origin (scheme, user part,
// host and port), the path as written and the query's pairs, which go on every request.
// Fails with "Invalid base URL '<text>': <reason>".
struct UrlOrigin {
  std::string origin;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
};
std::expected<UrlOrigin, std::string> origin_of_base_url(std::string_view text);

}  // namespace tovan::openai
