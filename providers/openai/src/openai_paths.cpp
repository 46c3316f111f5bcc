/*
 * Works out request paths from the configured base path and tells which generation endpoint that
 * path names. The tests and the derivation both start from normalize_path, so trailing slashes
 * make no difference. derive_endpoint_path relies on the two tests to decide which part of the
 * path to swap.
 */
#include "tovan/openai/openai_paths.hpp"

#include <algorithm>

namespace tovan::openai {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

std::string replace_first(std::string s, std::string_view what, std::string_view with) {
  const auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
  return s;
}

}  // namespace

// "v1/models//" becomes "v1/models", "///" becomes "/", and an empty path stays empty. A leading
// slash is kept.
std::string normalize_path(std::string_view path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 1 && path[0] == '/') return "/";
  if (end == 1 && path.size() > 1 && path[0] == '/') return "/";
  return std::string(path.substr(0, end == 0 ? 0 : end));
}

bool is_chat_completions_path(std::string_view path) {
  return ascii_lower(normalize_path(path)).find("chat/completions") != std::string::npos;
}

bool is_responses_path(std::string_view path) {
  const std::string p = ascii_lower(normalize_path(path));
  return p.ends_with("responses") || p.find("/responses") != std::string::npos;
}

// For "models", "proxy/v1/chat/completions" gives "proxy/v1/models", keeping the prefix. A path
// already holding the endpoint is returned whole. Otherwise the default is used, with a leading
// slash if the base path had one: "/custom" gives "/v1/models".
std::string derive_endpoint_path(std::string_view base_path, std::string_view endpoint, std::string_view default_path) {
  const std::string p = normalize_path(base_path);
  if (p.ends_with(endpoint) || p.find("/" + std::string(endpoint)) != std::string::npos) return p;
  if (is_chat_completions_path(p)) return replace_first(p, "chat/completions", endpoint);
  if (is_responses_path(p)) return replace_first(p, "responses", endpoint);
  std::string_view d = default_path;
  if (p.starts_with("/")) {
    while (d.starts_with("/")) d.remove_prefix(1);
    return "/" + std::string(d);
  }
  return std::string(default_path);
}

}  // namespace tovan::openai
