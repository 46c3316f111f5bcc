/*
 * Builds the model configuration for a named provider and model, then carries over the temperature
 * and toolshim settings of the current one, so that a switch keeps them.
 */
#include "tovan/input/model_switch.hpp"

#include "tovan/cli_definition/failure_texts.hpp"
#include "tovan/config/model_settings.hpp"

namespace tovan::input {

Result<provider::ModelConfig> model_config_for_switch(const config::Config& config, const std::string& provider_name,
                                                      const std::string& model_name,
                                                      const provider::ModelConfig& current) {
  auto built = config::model::new_for_provider(config, provider_name, model_name);
  if (!built) return std::unexpected(cli_definition::model_configuration_failed(built.error().message()));
  // These replace whatever new_for_provider set in the same fields.
  built->temperature = current.temperature;
  built->toolshim = current.toolshim;
  built->toolshim_model = current.toolshim_model;
  return std::move(*built);
}

}  // namespace tovan::input
