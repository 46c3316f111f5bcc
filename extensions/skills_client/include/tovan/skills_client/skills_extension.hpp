#pragma once
// The skills platform extension's entry: the factory that builds its client for an
// extension manager (installed by builtin_extensions::install_builtin_extensions).

#include <tovan/config/config.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::skills_client {

// A client over the working folder of the context's session (the process's current
// folder without one) and `config`, which must outlive every client built.
[[nodiscard]] extension_manager::PlatformClientFactory skills_client_factory(const config::Config& config);

}  // namespace tovan::skills_client
