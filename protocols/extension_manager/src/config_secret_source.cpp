/*
 * Reads secrets from the configuration as JSON values of whatever type, reducing a failure to its
 * message text.
 */
#include "tovan/extension_manager/config_secret_source.hpp"

#include <tovan/config/config.hpp>

namespace tovan::extension_manager {

std::expected<Json, std::string> ConfigSecretSource::get_secret(std::string_view key) const {
  auto value = config_.get_secret<Json>(key);
  if (!value) return std::unexpected(value.error().message());
  return std::move(*value);
}

}  // namespace tovan::extension_manager
