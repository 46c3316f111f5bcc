#include "tovan/cli/logging.hpp"

#include <mutex>

#include "tovan/config/paths.hpp"
#include "tovan/langfuse/observation_layer.hpp"
#include "tovan/log/filter.hpp"
#include "tovan/log/setup.hpp"
#include "tovan/log/subscriber.hpp"
#include "tovan/os/environment.hpp"
#include "tovan/provider/request_log.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::logging {

namespace {

Result<> run_setup(const std::optional<std::string>& name, const os::Environment& env,
                   const log::LangfuseLayerFactory& langfuse) {
  TOVAN_TRY(auto state, config::paths::Paths::dir(config::paths::DirType::State, env));
  const auto logs = state / "logs";
  if (auto installed = provider::install_file_logger(logs); !installed) {
    return std::unexpected(Error("failed to set up logger: " + installed.error()));
  }

  const log::VariableLookup lookup = [&env](std::string_view variable) { return env.get(variable); };
  const log::ExtraLayers extra = [&]() -> Result<std::vector<log::FilteredLayer>> {
    TOVAN_TRY(auto export_layer, log::langfuse_layer(lookup, langfuse));
    std::vector<log::FilteredLayer> layers;
    if (export_layer) {
      layers.push_back(std::move(*export_layer));
    }
    return layers;
  };
  TOVAN_TRY(auto stack, log::setup_logging_internal(name, "cli", {"tovan_cli=info"}, state,
                                           env.get(log::kFilterVariable), extra));
  return log::install_global(stack.subscriber);
}

}  // namespace

Result<> setup_logging(const std::optional<std::string>& name, const os::Environment& env,
                       const log::LangfuseLayerFactory& langfuse) {
  // Filled once; a failed set-up is not retried.
  static std::once_flag once;
  static Result<> outcome;
  std::call_once(once, [&] { outcome = run_setup(name, env, langfuse); });
  return outcome;
}

Result<> setup_logging(const std::optional<std::string>& name) {
  return setup_logging(name, os::process_environment(), [](const log::LangfuseSettings& s) {
    return langfuse::make_langfuse_layer(s.public_key, s.secret_key, s.base_url);
  });
}

}  // namespace tovan::cli::logging
