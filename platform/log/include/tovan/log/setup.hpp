#pragma once
// Assembly of a component's log stack: pick the log file, clean up stale folders, build
// the file filter and put the file layer first, then any extra layers (an export layer
// behind its own filter). The result is not installed; see install_global.
//
//   auto stack = log::setup_logging_internal(std::nullopt, "cli", {"tovan_cli=info"},
//                                            state_folder, value_of_TOVAN_LOG);
//   if (stack) result = log::install_global(stack->subscriber);

#include <filesystem>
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

// `filter_variable` is the value of TOVAN_LOG (absent when unset); `extra_layers` follow
// the file layer in order.
Result<LogStack> setup_logging_internal(const std::optional<std::string>& name, std::string_view component,
                                        const std::vector<std::string>& extra_directives,
                                        const std::filesystem::path& state_folder,
                                        const std::optional<std::string>& filter_variable,
                                        std::vector<FilteredLayer> extra_layers = {});

}  // namespace tovan::log
