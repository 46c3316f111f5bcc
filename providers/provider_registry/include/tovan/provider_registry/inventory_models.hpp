#pragma once
// The model lists of the inventory: what a provider's reported identifiers or its
// registered known models become, named and sized from the model catalog, and which of
// them a provider's entry shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider/model_info.hpp"
#include "tovan/provider_registry/inventory.hpp"

namespace tovan::provider_registry::inventory {

// The catalog's name, family, context limit and reasoning flag for the identifier, or
// the identifier as its name with `fallback_limit` when the catalog has no record.
[[nodiscard]] InventoryModel inventory_model_for(std::string_view family, std::string_view model_id,
                                                 std::optional<std::uint64_t> fallback_limit);

// A refreshed list: one model per name, the first kept ("litellm" keeps every identifier
// as it is), Databricks' "tovan-" endpoints preferred, one model recommended per family.
[[nodiscard]] std::vector<InventoryModel> inventory_models_from_ids(std::string_view family,
                                                                    const std::vector<std::string>& ids);

// The registered known models, one per name, one recommended per family.
[[nodiscard]] std::vector<InventoryModel> inventory_models_from_known(std::string_view family,
                                                                      const std::vector<provider::ModelInfo>& known);

// A provider that refreshes shows its stored list once a refresh stored one (an empty one
// included); otherwise, and for a provider that cannot refresh, its known models.
[[nodiscard]] std::vector<InventoryModel> inventory_models_for_entry(const ProviderInventoryEntry& stored,
                                                                     const std::vector<provider::ModelInfo>& known,
                                                                     std::string_view family, bool supports_refresh);

}  // namespace tovan::provider_registry::inventory
