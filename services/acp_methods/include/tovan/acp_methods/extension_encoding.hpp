#pragma once
// The client-facing extension record as the listings answer it: "type" first, then the
// kind's fields, absent optionals and empty lists left out; and the record a stored
// configuration is listed as, whose environment values and working folder never leave
// the program (only the names in envKeys do).

#include <tovan/acp/client_extensions.hpp>
#include <tovan/acp_methods/server_names.hpp>
#include <tovan/extension/extension_config.hpp>

namespace tovan::acp_methods {

[[nodiscard]] Json encode_extension(const extensions::TovanExtension& extension);

[[nodiscard]] extensions::TovanExtension listed_extension(const extension::ExtensionConfig& config);

}  // namespace tovan::acp_methods
