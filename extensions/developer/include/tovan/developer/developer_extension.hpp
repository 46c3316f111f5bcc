#pragma once
// The developer platform extension's entry in the platform-extension registry
// (installed by builtin_extensions::install_builtin_extensions).

#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::developer {

// Builds a fresh client per start and keeps nothing of the context; no client (the
// extension does not start) when its temporary folder cannot be created.
[[nodiscard]] extension_manager::PlatformClientFactory developer_client_factory();

}  // namespace tovan::developer
