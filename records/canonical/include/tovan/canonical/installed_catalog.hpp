#pragma once
// Puts the built-in model catalog behind the provider defaults' catalog interface.

#include <memory>

#include "tovan/canonical/canonical_model_registry.hpp"
#include "tovan/provider/model_info.hpp"

namespace tovan::canonical {

// The provider-facing view of one registry (the process-wide one when null).
std::shared_ptr<const provider::CanonicalCatalog> make_catalog_view(const CanonicalModelRegistry* registry = nullptr);

// Installs the process-wide registry's view; the catalog text is parsed on first use.
void install_builtin_catalog();

}  // namespace tovan::canonical
