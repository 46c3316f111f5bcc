/*
 * Stores model records and answers lookups by provider and model key. A registry takes one of two
 * forms: load_text parses everything into records_, while global sets carried_, which reads single
 * records from packed text on demand. get, size and entries check carried_ first and otherwise use
 * the map. lookup_canonical_model maps a provider's model name to an id, copies the record found
 * and adjusts its cost, with aggregator_pricing supplying replacement prices.
 */
#include "tovan/canonical/canonical_model_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include <tovan/packed/packed_text.hpp>

#include "tovan/canonical/catalog_index.hpp"
#include "tovan/canonical/name_builder.hpp"

// The catalog text packed in blocks of TOVAN_CATALOG_BLOCK_SIZE bytes, placed by the assembly
// file CMakeLists.txt writes.
extern "C" const unsigned char tovan_canonical_models_packed[];
extern "C" const unsigned char tovan_canonical_models_packed_end[];

namespace tovan::canonical {

namespace {

packed::PackedText carried_text() {
  return packed::PackedText(tovan_canonical_models_packed, tovan_canonical_models_packed_end, TOVAN_CATALOG_BLOCK_SIZE);
}

}  // namespace

std::string_view builtin_catalog_text() {
  // Never freed: what it hands out stays valid to the end.
  static const std::string* const whole = [] {
    return new std::string(carried_text().read_all().value_or(std::string()));
  }();
  return *whole;
}

// The packed text with its generated index; each record is parsed at its first lookup and
// kept (nodes of the map never move, so handed-out pointers stay valid). A lookup unpacks
// only the blocks its record lies in.
struct CanonicalModelRegistry::Carried {
  packed::PackedText text = carried_text();
  std::span<const detail::CatalogSlice> index = detail::builtin_catalog_index();
  std::mutex mutex;
  // Keyed by position in the index. An entry without a value means the record was tried and could
  // not be read.
  std::unordered_map<std::size_t, std::optional<CanonicalModel>> parsed;

  const CanonicalModel* at(std::size_t i) {
    // Held through the parse, so a second thread asking for the same record waits instead of
    // seeing a half-filled entry. A record is not changed after that, which lets callers read it
    // without the lock.
    std::lock_guard lock(mutex);
    // inserted is true only at the first request for this position. A failed read leaves the empty
    // entry in place, so later calls return null without trying again.
    auto [it, inserted] = parsed.try_emplace(i);
    const detail::CatalogSlice& slice = index[i];
    if (inserted) {
      if (auto bytes = text.read(slice.offset, slice.length)) {
        auto record = json::from_text<CanonicalModel>(*bytes);
        // The id is compared to catch an index that does not match the text; such a record counts
        // as absent instead of being returned under the wrong key.
        if (record && record->id == slice.id) it->second = std::move(*record);
      }
    }
    return it->second ? &*it->second : nullptr;
  }

  const CanonicalModel* find(std::string_view provider_key, std::string_view model_key) {
    // A provider key never holds a slash: the id splits at its first one.
    if (provider_key.find('/') != std::string_view::npos) return nullptr;
    std::string id;
    id.reserve(provider_key.size() + 1 + model_key.size());
    id.append(provider_key).append("/").append(model_key);
    // The search depends on the index being sorted by id in byte order. It yields the first id not
    // below the wanted one, which may be a different id, hence the equality test after it.
    auto it = std::lower_bound(index.begin(), index.end(), id,
                               [](const detail::CatalogSlice& s, std::string_view key) { return s.id < key; });
    if (it == index.end() || it->id != id) return nullptr;
    return at(static_cast<std::size_t>(it - index.begin()));
  }
};

// These are defaulted here and not in the header because unique_ptr needs the complete Carried
// type to destroy it.
CanonicalModelRegistry::CanonicalModelRegistry() = default;
CanonicalModelRegistry::CanonicalModelRegistry(CanonicalModelRegistry&&) noexcept = default;
CanonicalModelRegistry& CanonicalModelRegistry::operator=(CanonicalModelRegistry&&) noexcept = default;
CanonicalModelRegistry::~CanonicalModelRegistry() = default;

namespace {

// Length-prefixed, so no pair of texts can collide with another.
std::string map_key(std::string_view provider, std::string_view model) {
  // "ab" with "c" gives "2:abc" and "a" with "bc" gives "1:abc", where plain joining would make
  // them equal.
  std::string key = fmt::format("{}:", provider.size());
  key.append(provider).append(model);
  return key;
}

// A price of 0 counts as not known, the same as a missing one.
bool usable(const std::optional<double>& price) { return price && *price != 0.0; }

}  // namespace

Result<CanonicalModelRegistry> CanonicalModelRegistry::load_text(std::string_view text) {
  // One unreadable record fails the whole load here, whereas the on-demand form loses just that
  // record.
  auto records = json::from_text<std::vector<CanonicalModel>>(text);
  if (!records) return std::unexpected(Error::with_causes(std::string(kLoadFailure), {records.error().text()}));
  CanonicalModelRegistry registry;
  registry.records_.reserve(records->size());
  for (auto& record : *records) {
    const auto slash = record.id.find('/');
    // An id without a slash has no provider part to file it under, so the record is skipped.
    if (slash == std::string::npos) continue;
    // Built before the record is moved on the next line, since both views point into its id.
    auto key = map_key(std::string_view(record.id).substr(0, slash), std::string_view(record.id).substr(slash + 1));
    // When two records share a key the later one wins. The split is one past the slash: for
    // "anthropic/x" the slash is at 9 and the split is 10.
    registry.records_.insert_or_assign(std::move(key), Entry{slash + 1, std::move(record)});
  }
  return registry;
}

Result<CanonicalModelRegistry> CanonicalModelRegistry::load_builtin() { return load_text(builtin_catalog_text()); }

Result<const CanonicalModelRegistry*> CanonicalModelRegistry::global() {
  // Only the Carried part is created here; no record is parsed until a lookup asks for it.
  static const CanonicalModelRegistry registry = [] {
    CanonicalModelRegistry carried;
    carried.carried_ = std::make_unique<Carried>();
    return carried;
  }();
  return &registry;
}

// In the on-demand form this counts index slices, including records that turn out unreadable, so
// it can exceed the length of entries().
std::size_t CanonicalModelRegistry::size() const { return carried_ ? carried_->index.size() : records_.size(); }

const CanonicalModel* CanonicalModelRegistry::get(std::string_view provider_key, std::string_view model_key) const {
  if (carried_) return carried_->find(provider_key, model_key);
  auto it = records_.find(map_key(provider_key, model_key));
  return it == records_.end() ? nullptr : &it->second.record;
}

std::vector<std::pair<std::pair<std::string_view, std::string_view>, const CanonicalModel*>>
CanonicalModelRegistry::entries() const {
  std::vector<std::pair<std::pair<std::string_view, std::string_view>, const CanonicalModel*>> out;
  if (carried_) {
    out.reserve(carried_->index.size());
    for (std::size_t i = 0; i < carried_->index.size(); ++i) {
      // Listing the on-demand form parses all records not yet read. An unreadable one gets an
      // empty id, which has no slash and is skipped below.
      const CanonicalModel* record = carried_->at(i);
      std::string_view id = record ? std::string_view(record->id) : std::string_view();
      const auto slash = id.find('/');
      if (slash == std::string_view::npos) continue;
      out.push_back({{id.substr(0, slash), id.substr(slash + 1)}, record});
    }
    return out;
  }
  out.reserve(records_.size());
  for (const auto& [key, entry] : records_) {
    std::string_view id = entry.record.id;
    // The views point into the stored record's id, so they last only as long as that record does.
    // Subtracting 1 leaves the slash out of the provider key.
    out.push_back({{id.substr(0, entry.split - 1), id.substr(entry.split)}, &entry.record});
  }
  return out;
}

std::optional<Pricing> aggregator_pricing(std::string_view provider_name, std::string_view model_name,
                                          const CanonicalModelRegistry& registry) {
  const std::string key = name_builder::map_provider_name(provider_name);
  const std::string normalized = name_builder::normalize_model_name(model_name);
  std::string lowered = normalized;
  // Only ASCII letters are lowered; other bytes stay as they are.
  for (auto& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Tries the normalized name, then the name as given, then the lowered one. The first record
  // found decides: if its prices are unusable, the remaining spellings are not tried.
  const CanonicalModel* record = registry.get(key, normalized);
  if (!record) record = registry.get(key, model_name);
  if (!record) record = registry.get(key, lowered);
  if (!record || !usable(record->cost.input) || !usable(record->cost.output)) return std::nullopt;
  return record->cost;
}

std::optional<CanonicalModel> lookup_canonical_model(std::string_view provider_name, std::string_view model_name,
                                                     const CanonicalModelRegistry& registry) {
  auto id = name_builder::map_to_canonical_model(provider_name, model_name, registry);
  if (!id) return std::nullopt;
  // Split at the first slash, so a model key may hold more: "a/b/c" gives "a" and "b/c".
  const auto slash = id->find('/');
  const CanonicalModel* found = registry.get(std::string_view(*id).substr(0, slash),
                                             std::string_view(*id).substr(slash + 1));
  if (!found) return std::nullopt;
  // The registry's record is shared by all callers, so the cost is changed on a copy.
  CanonicalModel copy = *found;
  if (provider_name == "local" || provider_name == "ollama") {
    copy.cost = Pricing{};
  } else if (name_builder::is_aggregator_provider(provider_name) &&
             (!usable(copy.cost.input) || !usable(copy.cost.output))) {
    // One unusable price replaces the whole cost, cache prices included, so figures from two
    // records are not mixed. If the aggregator has no usable entry, the cost is left empty.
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
