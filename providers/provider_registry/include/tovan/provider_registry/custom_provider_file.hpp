#pragma once
// Where the user's definition of one provider lives.

#include <filesystem>
#include <string_view>

#include "tovan/base/error.hpp"

namespace tovan::provider_registry {

// "<config>/custom_providers/<id>.json"; ids that could leave the folder are refused.
Result<std::filesystem::path> custom_provider_file_path(std::string_view id);

}  // namespace tovan::provider_registry
