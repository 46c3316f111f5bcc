/*
 * Turns model ids or a provider's known models into inventory entries, filled in from the
 * canonical model registry where a match exists. inventory_models_for_entry() chooses between a
 * stored list and the known models. The list builders drop duplicates by display name and then
 * mark recommended models, so the order of the input decides which duplicate stays and which model
 * is recommended.
 */
#include "tovan/provider_registry/inventory_models.hpp"

#include <array>
#include <algorithm>
#include <map>
#include <set>

#include "tovan/canonical/canonical_model_registry.hpp"
#include "tovan/canonical/name_builder.hpp"

namespace tovan::provider_registry::inventory {
namespace {

constexpr std::array<std::string_view, 8> kRecommendedFamilies = {
    "gpt", "glm", "gemma", "gpt-mini", "gemini-pro", "claude-opus", "gemini-flash", "claude-sonnet"};

// The first model of each recommended family.
void mark_recommended(std::vector<InventoryModel>& models) {
  std::set<std::string> seen;
  for (auto& m : models) {
    if (!m.family) continue;
    // The family has to match in full: "gpt-mini" counts through its own place in the list, not
    // through "gpt".
    if (std::find(kRecommendedFamilies.begin(), kRecommendedFamilies.end(), *m.family) == kRecommendedFamilies.end()) {
      continue;
    }
    if (seen.insert(*m.family).second) m.recommended = true;
  }
}

std::size_t dots(std::string_view id) { return static_cast<std::size_t>(std::count(id.begin(), id.end(), '.')); }

}  // namespace

// Falls back step by step: without a registry, a mapping or a record, the id doubles as the name
// and fallback_limit stands. A record replaces the name and the limit, even when a fallback was
// given.
InventoryModel inventory_model_for(std::string_view family, std::string_view model_id,
                                   std::optional<std::uint64_t> fallback_limit) {
  InventoryModel out{.model_id = std::string(model_id), .name = std::string(model_id), .context_limit = fallback_limit};
  auto registry = canonical::CanonicalModelRegistry::global();
  if (!registry) return out;
  auto canonical_id = canonical::name_builder::map_to_canonical_model(family, model_id, **registry);
  if (!canonical_id) return out;
  const std::size_t slash = canonical_id->find('/');
  if (slash == std::string::npos) return out;
  const auto* record = (*registry)->get(std::string_view(*canonical_id).substr(0, slash),
                                        std::string_view(*canonical_id).substr(slash + 1));
  if (record == nullptr) return out;
  out.name = record->name;
  out.family = record->family;
  out.context_limit = record->limit.context;
  out.reasoning = record->reasoning;
  return out;
}

std::vector<InventoryModel> inventory_models_from_ids(std::string_view family, const std::vector<std::string>& ids) {
  std::vector<InventoryModel> out;
  // These ids are passed through as they are, without lookup, removal of duplicates or
  // recommendations.
  if (family == "litellm") {
    for (const auto& id : ids) out.push_back(InventoryModel{.model_id = id, .name = id});
    return out;
  }
  const bool v2 = family == "databricks_v2";
  std::set<std::string> seen;
  for (const auto& id : ids) {
    InventoryModel m = inventory_model_for(family, id, std::nullopt);
    // A versioned Databricks endpoint is a model of its own even under a shared name.
    const std::string key = v2 && dots(id) >= 2 ? id : m.name;
    if (seen.insert(key).second) out.push_back(std::move(m));
  }
  if (family == "databricks" || v2) {
    std::map<std::string, std::size_t> by_name;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (v2 && dots(out[i].model_id) >= 2) continue;
      by_name.emplace(out[i].name, i);
    }
    // The product's own serving endpoint stands in for another endpoint of the model.
    for (const auto& id : ids) {
      if (!id.starts_with("tovan-")) continue;
      auto found = by_name.find(inventory_model_for(family, id, std::nullopt).name);
      if (found == by_name.end()) continue;
      auto& kept = out[found->second];
      // Just the id changes; the name, limit and position stay. If ids "x" and "tovan-x" share a
      // name, the single entry ends with "tovan-x". The check keeps the first such id when there
      // are several.
      if (!kept.model_id.starts_with("tovan-")) kept.model_id = id;
    }
  }
  mark_recommended(out);
  return out;
}

std::vector<InventoryModel> inventory_models_from_known(std::string_view family,
                                                        const std::vector<provider::ModelInfo>& known) {
  std::vector<InventoryModel> out;
  std::set<std::string> seen;
  for (const auto& info : known) {
    InventoryModel m = inventory_model_for(family, info.name, info.context_limit);
    if (seen.insert(m.name).second) out.push_back(std::move(m));
  }
  mark_recommended(out);
  return out;
}

std::vector<InventoryModel> inventory_models_for_entry(const ProviderInventoryEntry& stored,
                                                       const std::vector<provider::ModelInfo>& known,
                                                       std::string_view family, bool supports_refresh) {
  // A recorded refresh that found nothing counts as an answer, so its empty list is returned
  // instead of the known models.
  if (supports_refresh && (!stored.models.empty() || stored.last_updated_at)) return stored.models;
  return inventory_models_from_known(family, known);
}

}  // namespace tovan::provider_registry::inventory
