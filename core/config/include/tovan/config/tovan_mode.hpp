#pragma once
// The approval mode setting, TOVAN_MODE.

#include "tovan/config/config.hpp"
#include "tovan/provider/provider.hpp"

namespace tovan::config {

// TOVAN_MODE through the typed getter, as one of "auto", "smart_approve", "chat",
// "approve". Not set is NotFound; another word or type is a DeserializeError.
[[nodiscard]] ConfigResult<provider::TovanMode> get_tovan_mode(const Config& config);

}  // namespace tovan::config
