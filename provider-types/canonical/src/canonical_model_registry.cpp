/*
 * Parses the JSON model catalog into a map keyed by provider and model, and answers model and
 * price lookups from it. The built-in catalog goes through the same text reader and is shared as
 * one process-wide registry. A lookup has the name builder turn the caller's names into a
 * canonical id, fetches that record and settles the price on a copy. Pointers and views handed out
 * by the registry point into its records, so they must not outlive it.
 */
#include "tovan/canonical/canonical_model_registry.hpp"

#include <fmt/format.h>

#include "tovan/canonical/name_builder.hpp"

namespace tovan::canonical {

namespace {

// Length-prefixed, so no pair of texts can collide with another.
std::string map_key(std::string_view provider, std::string_view model) {
  // The length marks where the provider ends: (a, bc) gives 1:abc, while (ab, c) gives 2:abc.
  std::string key = fmt::format("{}:", provider.size());
  key.append(provider).append(model);
  return key;
}

bool usable(const std::optional<double>& price) { return price && *price != 0.0; }

}  // namespace

Result<CanonicalModelRegistry> CanonicalModelRegistry::load_text(std::string_view text) {
  auto records = json::from_text<std::vector<CanonicalModel>>(text);
  if (!records) return std::unexpected(Error::with_causes(std::string(kLoadFailure), {records.error().text()}));
  CanonicalModelRegistry registry;
  registry.records_.reserve(records->size());
  for (auto& record : *records) {
    const auto slash = record.id.find('/');
    if (slash == std::string::npos) continue;
    // The key must be built before the next line moves the record, because both views point into
    // its id. Later slashes stay in the model part: nvidia/google/gemma-3-12b-it splits into
    // nvidia and google/gemma-3-12b-it.
    auto key = map_key(std::string_view(record.id).substr(0, slash), std::string_view(record.id).substr(slash + 1));
    registry.records_.insert_or_assign(std::move(key), Entry{slash + 1, std::move(record)});
  }
  return registry;
}

Result<CanonicalModelRegistry> CanonicalModelRegistry::load_builtin() { return load_text(builtin_catalog_text()); }

Result<const CanonicalModelRegistry*> CanonicalModelRegistry::global() {
  // Initialised once, even with concurrent first callers. A failed load is kept too, so later
  // calls report the same error without retrying.
  static const Result<CanonicalModelRegistry> loaded = load_builtin();
  if (!loaded) return fail(loaded.error().message());
  return &*loaded;
}

const CanonicalModel* CanonicalModelRegistry::get(std::string_view provider_key, std::string_view model_key) const {
  auto it = records_.find(map_key(provider_key, model_key));
  return it == records_.end() ? nullptr : &it->second.record;
}

std::vector<std::pair<std::pair<std::string_view, std::string_view>, const CanonicalModel*>>
CanonicalModelRegistry::entries() const {
  std::vector<std::pair<std::pair<std::string_view, std::string_view>, const CanonicalModel*>> out;
  out.reserve(records_.size());
  for (const auto& [key, entry] : records_) {
    std::string_view id = entry.record.id;
    // The split is the offset just past the slash: for a/b it is 2, giving substr(0, 1) = a and
    // substr(2) = b.
    out.push_back({{id.substr(0, entry.split - 1), id.substr(entry.split)}, &entry.record});
  }
  return out;
}

std::optional<Pricing> aggregator_pricing(std::string_view provider_name, std::string_view model_name,
                                          const CanonicalModelRegistry& registry) {
  const std::string key = name_builder::map_provider_name(provider_name);
  const std::string normalized = name_builder::normalize_model_name(model_name);
  std::string lowered = normalized;
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const CanonicalModel* record = registry.get(key, normalized);
  // The raw name is tried for records whose key the normalized form no longer matches; the
  // lowercase form comes last because keys are case-sensitive.
  if (!record) record = registry.get(key, model_name);
  if (!record) record = registry.get(key, lowered);
  if (!record || !usable(record->cost.input) || !usable(record->cost.output)) return std::nullopt;
  return record->cost;
}

std::optional<CanonicalModel> lookup_canonical_model(std::string_view provider_name, std::string_view model_name,
                                                     const CanonicalModelRegistry& registry) {
  auto id = name_builder::map_to_canonical_model(provider_name, model_name, registry);
  if (!id) return std::nullopt;
  const auto slash = id->find('/');
  const CanonicalModel* found = registry.get(std::string_view(*id).substr(0, slash),
                                             std::string_view(*id).substr(slash + 1));
  if (!found) return std::nullopt;
  CanonicalModel copy = *found;
  if (provider_name == "local" || provider_name == "ollama") {
    // Only the price is cleared; limits and the other fields of the record remain.
    copy.cost = Pricing{};
  } else if (name_builder::is_aggregator_provider(provider_name) &&
             (!usable(copy.cost.input) || !usable(copy.cost.output))) {
    // Takes the price listed under the aggregator itself. Without a usable pair the whole price
    // becomes empty, even if the canonical record had one of the two.
    copy.cost = aggregator_pricing(provider_name, model_name, registry).value_or(Pricing{});
  }
  return copy;
}

std::optional<CanonicalModel> lookup_canonical_model(std::string_view provider_name, std::string_view model_name) {
  auto registry = CanonicalModelRegistry::global();
  if (!registry) return std::nullopt;
  return lookup_canonical_model(provider_name, model_name, **registry);
}

}  // namespace tovan::canonical
