#pragma once
// The developer platform extension's entry in the platform-extension registry.
//
//   developer::install_developer_extension();   // once, at program start

#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::developer {

// Builds a fresh client per start and keeps nothing of the context; no client (the
// extension does not start) when its temporary folder cannot be created.
[[nodiscard]] extension_manager::PlatformClientFactory developer_client_factory();

// Registers the factory under "developer".
void install_developer_extension();

}  // namespace tovan::developer
