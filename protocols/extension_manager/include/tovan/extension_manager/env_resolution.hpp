#pragma once
// An extension's environment before it starts: the secrets named by `env_keys` merged
// into `envs`, and ${NAME} / $NAME references in some fields replaced from that merged
// map (never from the agent's own process environment, which takes part only through
// the secret look-up).

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tovan/extension/extension_config.hpp>
#include <tovan/extension_manager/extension_error.hpp>
#include <tovan/json/document.hpp>

namespace tovan::extension_manager {

using EnvMap = std::map<std::string, std::string>;

// Where secrets come from: the configuration store's environment-first secret read.
class SecretSource {
public:
  virtual ~SecretSource() = default;
  // The value stored under the key, or the store's error text
  // ("Configuration value not found: KEY" for a key found nowhere).
  [[nodiscard]] virtual std::expected<Json, std::string> get_secret(std::string_view key) const = 0;
};

// `envs` with every env key not already there whose secret is a text; null and other
// values are skipped with a warning, a store error ends the merge as a config error.
// The result passes the Envs deny-list. Secret values are never logged.
[[nodiscard]] ExtensionResult<EnvMap> merge_environments(const extension::Envs& envs,
                                                         const std::vector<std::string>& env_keys,
                                                         std::string_view ext_name, const SecretSource& secrets);

// Replaces ${NAME} (inner blanks allowed) and then $NAME references found in `text` with
// the map's values; names not in the map stay as written, and a bare $NAME is left when
// the text also holds ${NAME}.
[[nodiscard]] std::string substitute_env_vars(std::string_view text, const EnvMap& env);

// The resolved configuration: merged `envs`, empty `env_keys`, `cwd` (stdio) and `uri`,
// `socket`, `client_id` and header values (streamable_http) substituted. Builtin and
// platform records come back unchanged. Holds secrets: keep it in memory only.
[[nodiscard]] ExtensionResult<extension::ExtensionConfig> resolve(extension::ExtensionConfig config,
                                                                  const SecretSource& secrets);

}  // namespace tovan::extension_manager
