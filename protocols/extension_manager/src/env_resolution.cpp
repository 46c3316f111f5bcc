/*
 * Turns an extension's configuration into one that can be started: secrets named by key are
 * fetched and merged into its environment, and references to variables in its text fields are
 * replaced. resolve() drives this for stdio and streamable HTTP extensions and returns other kinds
 * unchanged. It first calls merge_environments(), then passes the merged map to
 * substitute_env_vars(), which finds references with the small hand-written matchers and replaces
 * them in a copy of the text.
 */
#include "tovan/extension_manager/env_resolution.hpp"

#include <cctype>

#include <fmt/format.h>

#include <tovan/extension_manager/log_target.hpp>
#include <tovan/log/log.hpp>

#include "tovan/base/try.hpp"

namespace tovan::extension_manager {

namespace {

using extension::Envs;

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool regex_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The end of the name starting at `i`, or `i` when none starts there.
std::size_t name_end(std::string_view s, std::size_t i) {
  if (i >= s.size() || !name_start(s[i])) return i;
  ++i;
  while (i < s.size() && name_char(s[i])) ++i;
  return i;
}

// A reference found in a text: [begin, end) covers its whole spelling, and name is a view into the
// scanned text, which must outlive it.
struct Match {
  std::size_t begin;
  std::size_t end;
  std::string_view name;
};

// \$\{\s*(NAME)\s*\} at `i`.
std::optional<Match> braced_at(std::string_view s, std::size_t i) {
  // For "${ HOME }" at 0 the name spans 3 to 7 and the match ends at 9. An empty or malformed
  // name, or a missing brace, gives no match.
  if (s.substr(i, 2) != "${") return std::nullopt;
  std::size_t p = i + 2;
  while (p < s.size() && regex_space(s[p])) ++p;
  const std::size_t n0 = p;
  p = name_end(s, p);
  if (p == n0) return std::nullopt;
  const std::size_t n1 = p;
  while (p < s.size() && regex_space(s[p])) ++p;
  if (p >= s.size() || s[p] != '}') return std::nullopt;
  return Match{i, p + 1, s.substr(n0, n1 - n0)};
}

// \$(NAME) at `i`.
std::optional<Match> bare_at(std::string_view s, std::size_t i) {
  if (s[i] != '$') return std::nullopt;
  const std::size_t end = name_end(s, i + 1);
  // A "$" with no name after it, as in "$5", is ordinary text.
  if (end == i + 1) return std::nullopt;
  return Match{i, end, s.substr(i + 1, end - i - 1)};
}

// Non-overlapping matches, left to right, as a regular-expression search finds them.
template <class F>
std::vector<Match> find_all(std::string_view s, F&& at) {
  std::vector<Match> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (auto m = at(s, i)) {
      out.push_back(*m);
      // Resuming at the end keeps matches apart; a match covers at least two characters, so the
      // loop always advances.
      i = m->end;
    } else {
      ++i;
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // find() matches an empty string at every position, so the loop below would not end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted value, so a value that contains the reference itself is not expanded
    // again.
    pos += to.size();
  }
}

// A bare reference ends where its name does: "$HOME" in "$HOMEDIR" names another variable.
void replace_bare_references(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    const std::size_t after = pos + from.size();
    // With "$HOME" and "/h", "$HOMEDIR:$HOME" is skipped at 0, because "D" follows, and replaced
    // at 9, giving "$HOMEDIR:/h". The cast is needed because isalnum is undefined for negative
    // char values.
    const bool longer_name = after < s.size() && (std::isalnum(static_cast<unsigned char>(s[after])) != 0 || s[after] == '_');
    if (longer_name) {
      pos = after;
      continue;
    }
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// A label for the log: only the text under "type" is used, so the rest of a skipped secret is not
// logged.
std::string value_type_of(const Json& v) {
  if (v.is_object()) {
    if (auto it = v.find("type"); it != v.end() && it->is_string()) return it->get<std::string>();
  }
  return "unknown";
}

}  // namespace

ExtensionResult<EnvMap> merge_environments(const Envs& envs, const std::vector<std::string>& env_keys,
                                           std::string_view ext_name, const SecretSource& secrets) {
  EnvMap merged(envs.begin(), envs.end());
  for (const std::string& key : env_keys) {
    // Variables set directly win over secrets of the same name, and a key listed twice is fetched
    // once if the first fetch gave a string.
    if (merged.contains(key)) continue;
    auto secret = secrets.get_secret(key);
    // A failed fetch ends the whole merge, while a null or non-string secret only leaves its
    // variable out with a warning.
    if (!secret) {
      TOVAN_LOG_ERROR(kLogTarget, "Failed to fetch secret from config.", {"key", key}, {"ext_name", ext_name},
                      {"error", secret.error()});
      return std::unexpected(
          ExtensionError::config(fmt::format("Failed to fetch secret '{}' from config: {}", key, secret.error())));
    }
    if (secret->is_string()) {
      merged.emplace(key, secret->get<std::string>());
    } else if (secret->is_null()) {
      TOVAN_LOG_WARN(kLogTarget, "Secret key not found in config (returned null).", {"key", key},
                     {"ext_name", ext_name});
    } else {
      TOVAN_LOG_WARN(kLogTarget, "Secret value is not a string; skipping.", {"key", key}, {"ext_name", ext_name},
                     {"value_type", value_type_of(*secret)});
    }
  }
  return Envs::create(std::move(merged)).entries();
}

// Matches are taken from the original text, whose offsets stay valid while result changes length.
// Names not in env are left as written: with only A=x, "${A}/$B" becomes "x/$B".
std::string substitute_env_vars(std::string_view text, const EnvMap& env) {
  std::string result(text);
  for (const Match& m : find_all(text, braced_at)) {
    auto it = env.find(std::string(m.name));
    if (it != env.end()) replace_all(result, text.substr(m.begin, m.end - m.begin), it->second);
  }
  for (const Match& m : find_all(text, bare_at)) {
    if (text.find(fmt::format("${{{}}}", m.name)) != std::string_view::npos) continue;
    auto it = env.find(std::string(m.name));
    if (it != env.end()) replace_bare_references(result, fmt::format("${}", m.name), it->second);
  }
  return result;
}

// The config is taken by value, so a failure leaves the caller's own copy as it was.
ExtensionResult<extension::ExtensionConfig> resolve(extension::ExtensionConfig config, const SecretSource& secrets) {
  if (auto* stdio = config.as<extension::StdioExtension>()) {
    TOVAN_TRY(auto merged, merge_environments(stdio->envs, stdio->env_keys, stdio->name, secrets));
    // Copied, not moved, because the cwd substitution below still reads merged.
    stdio->envs = Envs::create(merged);
    // The secrets now sit in envs, so the resolved config has no keys left to fetch.
    stdio->env_keys.clear();
    if (stdio->cwd) stdio->cwd = substitute_env_vars(*stdio->cwd, merged);
  } else if (auto* http = config.as<extension::StreamableHttpExtension>()) {
    std::vector<std::string> keys = http->env_keys;
    // The client secret is fetched like any other key, unless it is already listed.
    if (http->client_secret_key &&
        std::find(keys.begin(), keys.end(), *http->client_secret_key) == keys.end()) {
      keys.push_back(*http->client_secret_key);
    }
    TOVAN_TRY(auto merged, merge_environments(http->envs, keys, http->name, secrets));
    for (auto& [name, value] : http->headers) value = substitute_env_vars(value, merged);
    if (http->socket) http->socket = substitute_env_vars(*http->socket, merged);
    if (http->client_id) http->client_id = substitute_env_vars(*http->client_id, merged);
    http->uri = substitute_env_vars(http->uri, merged);
    // Moved only here, after the last substitution that reads it.
    http->envs = Envs::create(std::move(merged));
    http->env_keys.clear();
  }
  return config;
}

}  // namespace tovan::extension_manager
