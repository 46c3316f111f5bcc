#pragma once
// Installs the client factories of the in-process extensions built into this program into
// the platform-extension registry and publishes those that are configuration defaults.
// Idempotent; call once at program start, before the first agent starts its extensions.

namespace tovan::builtin_extensions {

void install_builtin_extensions();

}  // namespace tovan::builtin_extensions
