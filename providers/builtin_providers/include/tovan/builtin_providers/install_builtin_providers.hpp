#pragma once
// Installs the constructors of the provider kinds built into this program into the
// registry's seam. Idempotent; call once before the first provider is created.

namespace tovan::builtin_providers {

void install_builtin_providers();

}  // namespace tovan::builtin_providers
