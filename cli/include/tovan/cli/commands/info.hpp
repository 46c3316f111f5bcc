#pragma once
// `tovan info`: the version, the four folders and files the program uses with a status
// each, and on request the configuration values and one live request to the provider.

#include <filesystem>
#include <string>
#include <string_view>

#include "tovan/async/spawn.hpp"
#include "tovan/base/error.hpp"

namespace tovan::cli::commands::info {

async::Task<Result<void>> handle_info(bool verbose, bool check);

// Empty for a path that exists, else why it is missing, judged by its nearest existing
// ancestor; styled for standard output.
[[nodiscard]] std::string path_status(const std::filesystem::path& path);

}  // namespace tovan::cli::commands::info
