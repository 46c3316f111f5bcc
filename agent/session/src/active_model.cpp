/*
 * Turns a missing active model name into a not-found error under the key TOVAN_MODEL, so callers
 * get a name or an error.
 */
#include "tovan/session/active_model.hpp"

#include "tovan/config/providers.hpp"

namespace tovan::session {

config::ConfigResult<std::string> require_active_model(const config::Config& config) {
  if (auto name = config::providers::active_model_name(config)) {
    return *name;
  }
  return std::unexpected(config::ConfigError::not_found("TOVAN_MODEL"));
}

}  // namespace tovan::session
