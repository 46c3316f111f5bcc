#pragma once
// The model to use when nothing more specific is stored: the configured model name, or
// the configuration's not-found error for TOVAN_MODEL.

#include <string>

#include "tovan/config/config.hpp"

namespace tovan::session {

[[nodiscard]] config::ConfigResult<std::string> require_active_model(const config::Config& config);

}  // namespace tovan::session
