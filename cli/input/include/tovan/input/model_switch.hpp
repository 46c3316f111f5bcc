#pragma once
// The settings for a model switched to at the prompt: made anew for the provider and model,
// keeping the user's temperature and tool-shim choices of the current settings.

#include <string>

#include "tovan/base/error.hpp"
#include "tovan/provider/model_config.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::input {

// Fails with "Failed to create model configuration: <cause>".
[[nodiscard]] Result<provider::ModelConfig> model_config_for_switch(const config::Config& config,
                                                                    const std::string& provider_name,
                                                                    const std::string& model_name,
                                                                    const provider::ModelConfig& current);

}  // namespace tovan::input
