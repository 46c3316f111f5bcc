#include "tovan/provider_registry/provider_format.hpp"

#include "tovan/base/text.hpp"

namespace tovan::provider_registry {

std::expected<ProviderEngine, std::string> parse_provider_format(std::string_view text) {
  // Unicode lower-casing turns nothing but ASCII letters into the letters of these
  // names (the Kelvin sign's "k" appears in none), so folding ASCII decides the same.
  if (auto engine = engine_from_name(base::ascii_lower(text))) return *engine;
  return std::unexpected("unknown provider format: " + std::string(text));
}

}  // namespace tovan::provider_registry
