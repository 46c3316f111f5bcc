#pragma once
// The ready-made provider definitions the program carries. Their names are known without
// reading the texts, and a text is parsed only when its definition is first asked for: a
// turn needs one provider, not all of them.

#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/provider_registry/declarative_config.hpp"

namespace tovan::provider_registry {

// The names, in table order (file-name order); each is carried once.
std::vector<std::string_view> predefined_provider_names();
// The definition of that name, parsed at its first use and kept for the rest of the
// process; null when the program carries none of that name.
Result<const DeclarativeProviderConfig*> predefined_provider_definition(std::string_view name);
// Every definition, in table order.
Result<std::vector<DeclarativeProviderConfig>> predefined_provider_definitions();

}  // namespace tovan::provider_registry
