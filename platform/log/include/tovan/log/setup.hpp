#pragma once
// Assembly of a component's log stack: pick the log file, clean up stale folders, build
// the file filter and put the file layer first, then any extra layers (an export layer
// behind its own filter). The result is not installed; see install_global.
//
//   auto stack = log::setup_logging_internal(std::nullopt, "cli", {"tovan_cli=info"},
//                                            state_folder, value_of_TOVAN_LOG);
//   if (stack) result = log::install_global(stack->subscriber);

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::log {

struct LogStack {
  std::shared_ptr<Subscriber> subscriber;
  std::filesystem::path file;  // the log file of this process
};

// Builds the layers that follow the file layer. Run only once the log file is open, since
// building one may start work (an exporter's sending task) that a failed set-up must not.
using ExtraLayers = std::function<Result<std::vector<FilteredLayer>>()>;

// `filter_variable` is the value of TOVAN_LOG (absent when unset); the layers of
// `extra_layers` follow the file layer in order, and its failure is the set-up's.
Result<LogStack> setup_logging_internal(const std::optional<std::string>& name, std::string_view component,
                                        const std::vector<std::string>& extra_directives,
                                        const std::filesystem::path& state_folder,
                                        const std::optional<std::string>& filter_variable,
                                        const ExtraLayers& extra_layers = {});

}  // namespace tovan::log
