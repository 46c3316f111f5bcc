/*
 * Builds the log stack for one run: old folders are cleared, today's folder is made, a log file is
 * opened in it and the layers are put together. The subscriber is returned along with the file's
 * path and is not installed as the global one here.
 */
#include "tovan/log/setup.hpp"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/log/file_layer.hpp"
#include "tovan/log/log_folder.hpp"
#include "tovan/os/private_paths.hpp"

namespace tovan::log {

Result<LogStack> setup_logging_internal(const std::optional<std::string>& name, std::string_view component,
                                        const std::vector<std::string>& extra_directives,
                                        const std::filesystem::path& state_folder,
                                        const std::optional<std::string>& filter_variable,
                                        const ExtraLayers& extra_layers) {
  // One reading of the clock serves the clean-up, the folder and the file name, so date and name
  // agree even around midnight.
  const auto now = std::chrono::system_clock::now();
  const auto root = log_root(state_folder);
  remove_stale_log_folders(root / std::string(component), now);

  const auto folder = dated_log_folder(root, component, now);
  // Logs hold whole conversations: their folders are the owner's alone.
  if (auto made = os::create_private_folders(folder); !made) {
    return std::unexpected(
        Error::with_causes(fmt::format("Failed to create log directory: {}", folder.string()), {made.error().reason()}));
  }
  const auto file = folder / log_file_name(name, now);
  TOVAN_TRY(auto layer, FileLayer::open(file));

  Subscriber::Builder builder;
  builder.add(std::move(layer), Filter::from_variable(filter_variable, extra_directives));
  if (extra_layers) {
    // A failure here fails the whole setup, though the log file is already open.
    TOVAN_TRY(auto extras, extra_layers());
    for (auto& extra : extras) {
      builder.add(std::move(extra));
    }
  }
  return LogStack{builder.build(), file};
}

}  // namespace tovan::log
