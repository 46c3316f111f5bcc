#pragma once
// The seam through which the libraries that implement built-in provider kinds hand their
// constructors to the registry. A kind whose library has not installed one fails to build
// with a message that names it.

#include <optional>
#include <string>
#include <string_view>

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {

// Replaces any constructor installed earlier for the kind; safe from any thread.
void install_builtin_constructor(std::string kind, SharedConstructor constructor);
// A kind built from the current settings and the registry's TLS settings alone.
using SettingsBuild = Result<ProviderPtr> (*)(std::optional<ProviderTlsSettings>);
void install_settings_constructor(std::string kind, SettingsBuild build);
// Removes it again (tests).
void uninstall_builtin_constructor(std::string_view kind);
// A constructor that, when called, forwards to the one installed for the kind at that
// moment, or fails with not_built_error.
SharedConstructor forwarding_constructor(std::string kind);
// Whether a kind whose library decides it is configured (installed with its constructor;
// not configured while none is).
void install_configured_check(std::string kind, SharedConfiguredCheck check);
SharedConfiguredCheck forwarding_check(std::string kind);
// "The <kind> provider is not available in this build."
Error not_built_error(std::string_view kind);

// Puts the 32 built-in kinds into a registry that is being built.
void register_builtin_providers(ProviderRegistry& registry);

}  // namespace tovan::provider_registry
