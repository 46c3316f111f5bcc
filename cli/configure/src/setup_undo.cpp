/*
 * Writes secrets and settings to the config and remembers what each key held before, so that a
 * setup that fails halfway can be taken back. set_secret and set_param add an entry to earlier_
 * only after a successful write; undo replays the entries and then forgets them.
 */
#include "tovan/configure/setup_undo.hpp"

#include <tovan/config/config.hpp>

namespace tovan::configure {

config::ConfigResult<> SetupUndo::set_secret(std::string_view key, std::string value) {
  Earlier earlier{.key = std::string(key), .secret = true};
  auto written = config_.update_secrets([&](config::SecretMap& secrets) -> config::ConfigResult<> {
    // A key that is not there yet leaves secret_value empty, which tells undo to erase the key
    // instead of restoring it.
    if (auto at = secrets.find(earlier.key); at != secrets.end()) earlier.secret_value = at->second;
    secrets.insert_or_assign(earlier.key, Json(std::move(value)));
    return {};
  });
  if (written) earlier_.push_back(std::move(earlier));
  return written;
}

config::ConfigResult<> SetupUndo::set_param(std::string_view key, std::string value) {
  Earlier earlier{.key = std::string(key), .secret = false};
  auto written = config_.update_values([&](config::YamlMapping& values) -> config::ConfigResult<> {
    if (const auto* at = values.find(earlier.key)) earlier.param_value = *at;
    values.set(earlier.key, config::encode_value(value));
    return {};
  });
  if (written) earlier_.push_back(std::move(earlier));
  return written;
}

config::ConfigResult<> SetupUndo::undo() {
  config::ConfigResult<> first;
  // Newest first matters when a key was written twice: after A, B, C the steps restore B and then
  // A, while the other order would end with B.
  for (auto at = earlier_.rbegin(); at != earlier_.rend(); ++at) {
    config::ConfigResult<> restored;
    if (at->secret) {
      restored = config_.update_secrets([&](config::SecretMap& secrets) -> config::ConfigResult<> {
        if (at->secret_value) {
          secrets.insert_or_assign(at->key, *at->secret_value);
        } else {
          secrets.erase(at->key);
        }
        return {};
      });
    } else {
      restored = config_.update_values([&](config::YamlMapping& values) -> config::ConfigResult<> {
        if (at->param_value) {
          values.set(at->key, *at->param_value);
        } else {
          values.remove(at->key);
        }
        return {};
      });
    }
    // A failed step does not stop the others, and the first error is the one returned.
    if (!restored && first) first = std::move(restored);
  }
  earlier_.clear();
  return first;
}

}  // namespace tovan::configure
