/*
 * Turns the extension strings a user types into extension configurations: a command line, a
 * comma-separated list of names, or an HTTP address. The command form takes its name from an
 * explicit "name:" prefix, else from the command's file name; the HTTP form builds one from host,
 * port and path. Only the command form can return an error; an address that yields no name still
 * gives a configuration, called "unnamed".
 */
#include "tovan/output/extension_strings.hpp"

#include <boost/url/parse.hpp>

#include "tovan/base/command_line.hpp"
#include "tovan/base/text.hpp"
#include "tovan/extension/envs.hpp"
#include "tovan/extension/extension_name.hpp"
#include "tovan/http/web_host.hpp"
#include "tovan/base/try.hpp"

namespace tovan::output {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The last plain component of a command path, with "/" and "\" both separating.
std::optional<std::string> command_file_name(std::string_view cmd) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cmd.size(); ++i) {
    if (i == cmd.size() || cmd[i] == '/' || cmd[i] == '\\') {
      const auto part = cmd.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  if (parts.empty()) return std::nullopt;
  const std::string_view last = parts.back();
  // A lone "C:" is a drive and no file name, and a final ".." names no file either.
  // "/usr/bin/node" gives "node".
  const bool drive = last.size() == 2 && last[1] == ':' && parts.size() == 1;
  if (last == ".." || drive || !base::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const std::string s = base::ascii_lower(scheme);
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

NamePrefix parse_extension_name_prefix(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {std::nullopt, text};
  const std::string_view candidate = text.substr(0, colon);
  // A single letter is left in the text, so the drive in "C:\tool.exe" is not taken for a name.
  if (candidate.size() < 2) return {std::nullopt, text};
  for (char c : candidate) {
    if (!is_name_char(c)) return {std::nullopt, text};
  }
  const std::string_view rest = text.substr(colon + 1);
  // The check for "//" keeps a web address whole, and a blank rest would leave no command to run.
  // "git:npx -y pkg" splits into a name and "npx -y pkg".
  if (base::trim_whitespace(rest).empty() || rest.starts_with("//")) return {std::nullopt, text};
  return {extension::normalize_extension_name(candidate), rest};
}

std::expected<extension::ExtensionConfig, std::string> parse_stdio_extension(std::string_view text) {
  const NamePrefix prefix = parse_extension_name_prefix(text);
  TOVAN_TRY(auto words, base::split_command_line(prefix.rest));
  std::size_t at = 0;
  extension::Envs::Map envs;
  // Only the words before the command set variables: in "A=1 run B=2" the command is run and B=2
  // stays an argument.
  while (at < words.size() && words[at].find('=') != std::string::npos) {
    const std::string& word = words[at++];
    // The first equals sign splits, so "OPTS=a=b" sets OPTS to "a=b".
    const auto eq = word.find('=');
    envs[word.substr(0, eq)] = word.substr(eq + 1);
  }
  if (at >= words.size()) return std::unexpected(std::string("No command provided in extension string"));
  extension::StdioExtension stdio;
  stdio.cmd = words[at++];
  stdio.args.assign(words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
  stdio.name = prefix.name ? *prefix.name : command_file_name(stdio.cmd).value_or("unnamed");
  stdio.envs = extension::Envs::create(std::move(envs));
  stdio.timeout = 300;
  return extension::ExtensionConfig(std::move(stdio));
}

std::vector<extension::ExtensionConfig> parse_builtin_extension_list(std::string_view text,
                                                                     const IsPlatformExtension& is_platform) {
  std::vector<extension::ExtensionConfig> configs;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const std::string name =
        std::string(base::trim_whitespace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    // Without a predicate each name is taken as a built-in extension.
    if (is_platform && is_platform(name)) {
      extension::PlatformExtension p;
      p.name = name;
      p.description = name;
      configs.emplace_back(std::move(p));
    } else {
      extension::BuiltinExtension b;
      b.name = name;
      b.description = name;
      configs.emplace_back(std::move(b));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return configs;
}

std::string http_extension_name(std::string_view text) {
  // The parsed URL is a view into this string, which therefore has to live to the end of the
  // function.
  const std::string prepared = http::web_url_text(text);
  auto url = boost::urls::parse_uri(prepared);
  if (!url) return "unnamed";
  std::string raw;
  if (url->has_authority()) {
    // A web address names its host as a browser writes it; other schemes keep the host as written.
    if (http::is_special_scheme(url->scheme()) && !url->encoded_host().empty()) {
      auto host = http::web_host(url->encoded_host());
      if (!host) return "unnamed";  // no URL to a browser either
      raw += *host;
    } else {
      raw += std::string(url->encoded_host());
    }
  }
  if (url->has_port() && !url->port().empty()) {
    const auto port = url->port_number();
    // The default port adds nothing to the name, so an https address with and without port 443
    // gets the same one. A scheme with no known default compares unequal and keeps its port.
    if (default_port(url->scheme()) != port) {
      raw += '_';
      raw += std::to_string(port);
    }
  }
  std::string_view path = url->encoded_path();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The slashes at both ends are gone by now: host localhost, port 8080 and path "/mcp/" make
  // "localhost_8080_mcp" before normalizing.
  if (!path.empty()) {
    raw += '_';
    raw += path;
  }
  std::string name = extension::normalize_extension_name(raw);
  return name.empty() ? "unnamed" : name;
}

extension::ExtensionConfig parse_http_extension_url(std::string_view url, std::uint64_t timeout_seconds) {
  extension::StreamableHttpExtension http;
  http.name = http_extension_name(url);
  // The address is kept as typed; the browser-style host goes into the name alone.
  http.uri = std::string(url);
  http.timeout = timeout_seconds;
  return extension::ExtensionConfig(std::move(http));
}

}  // namespace tovan::output
