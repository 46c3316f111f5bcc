#pragma once
// The skills platform extension's entry: the factory that builds its client for an
// extension manager, and its installation into the platform-extension registry.
//
//   skills_client::install_skills_extension();   // once, at program start

#include <tovan/config/config.hpp>
#include <tovan/extension_manager/platform_registry.hpp>

namespace tovan::skills_client {

// A client over the working folder of the context's session (the process's current
// folder without one) and `config`, which must outlive every client built.
[[nodiscard]] extension_manager::PlatformClientFactory skills_client_factory(const config::Config& config);

// Registers the factory over the process-wide configuration store under "skills".
void install_skills_extension();

}  // namespace tovan::skills_client
