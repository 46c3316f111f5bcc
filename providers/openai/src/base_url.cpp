/*
 * Turns a base URL typed by a user into parts that a client can use. Both parsers first pass the
 * text through normalize_base_url, which supplies a missing scheme, and then split it with
 * Boost.URL. parse_base_url rewrites the result into browser form and takes a final "/v1" off the
 * path, while origin_of_base_url keeps authority and path as written and leaves the path to its
 * caller. Failures come back as text and are not thrown.
 */
#include "tovan/openai/base_url.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>
#include <tovan/base/text.hpp>
#include <tovan/http/web_host.hpp>
#include <unicode/utf8.h>

namespace tovan::openai {

std::string normalize_base_url(std::string_view text) {
  const std::string_view trimmed = base::trim_whitespace(text);
  if (trimmed.find("://") != std::string_view::npos) return std::string(trimmed);
  std::string_view host = trimmed.substr(0, trimmed.find_first_of("/?"));
  if (host.starts_with("[")) {
    host.remove_prefix(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  const bool local = host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0";
  return std::string(local ? "http://" : "https://") + std::string(trimmed);
}

std::expected<BaseUrl, std::string> parse_base_url(std::string_view text) {
  const std::string normalized = normalize_base_url(text);
  // Read as a browser reads it: what a strict parser refuses raw is escaped first.
  const std::string prepared = http::web_url_text(normalized);
  // The result is a view into prepared, which must therefore stay alive and unchanged until the
  // query has been read.
  auto parsed = boost::urls::parse_uri(prepared);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
    const std::string reason = parsed ? "empty host" : parsed.error().message();
    return std::unexpected(fmt::format("Invalid OPENAI_BASE_URL '{}': {}", normalized, reason));
  }
  if (parsed->has_port()) {
    const auto port = parsed->port();
    const bool digits = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    // The order of these tests matters: std::stoul throws on text without digits and on numbers
    // too large for it, and both are ruled out before it runs. 65535 passes and 65536 fails.
    if (!digits || port.size() > 5 || std::stoul(std::string(port)) > 65535) {
      return std::unexpected(fmt::format("Invalid OPENAI_BASE_URL '{}': invalid port number", normalized));
    }
  }
  boost::urls::url url(*parsed);
  // Puts the scheme in lower case, which the comparisons with "http" and "https" below rely on.
  url.normalize_scheme();
  const std::string scheme(url.scheme());
  // The origin as a browser writes it: the host in its web form, the scheme's own port left out.
  std::string origin = scheme + "://";
  if (url.has_userinfo()) origin += std::string(url.encoded_userinfo()) + "@";
  if (http::is_special_scheme(scheme)) {
    auto host = http::web_host(url.encoded_host());
    if (!host) return std::unexpected(fmt::format("Invalid OPENAI_BASE_URL '{}': {}", normalized, host.error()));
    origin += *host;
  } else {
    origin += std::string(url.encoded_host());
  }
  if (url.has_port()) {
    const bool default_port = (scheme == "https" && url.port() == "443") || (scheme == "http" && url.port() == "80");
    if (!default_port) origin += ":" + std::string(url.port());
  }
  BaseUrl out;
  // Form pairs: "+" is a space there.
  for (auto param : parsed->params(boost::urls::encoding_opts(true))) {
    // Keys and values are stored decoded, and "flag" without "=" gives the same pair as "flag=".
    out.query.emplace_back(param.key, param.has_value ? param.value : std::string());
  }
  std::string path(url.encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/v1") {
    out.base = origin;
    out.version_prefix = true;
  } else if (path.ends_with("/v1")) {
    out.base = origin + path.substr(0, path.size() - 3);
    out.version_prefix = true;
  } else {
    out.base = origin + path;
  }
  return out;
}

std::expected<UrlOrigin, std::string> origin_of_base_url(std::string_view text) {
  const std::string normalized = normalize_base_url(text);
  auto parsed = boost::urls::parse_uri(normalized);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
    const std::string reason = parsed ? std::string("empty host") : parsed.error().message();
    return std::unexpected(fmt::format("Invalid base URL '{}': {}", text, reason));
  }
  UrlOrigin out;
  out.origin = std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority());
  out.path = std::string(parsed->encoded_path());
  for (auto param : parsed->params(boost::urls::encoding_opts(true))) {
    out.query.emplace_back(param.key, param.has_value ? param.value : std::string());
  }
  return out;
}

}  // namespace tovan::openai
