/*
 * Keeps one process-wide model catalog and fills a ModelInfo from it, falling back on the model's
 * name when the catalog does not settle whether it reasons. Until a catalog is installed, an empty
 * one stands in that knows no model and reports no load error, so callers need no null check.
 */
#include "tovan/provider/model_info.hpp"

#include <mutex>

#include "tovan/provider/model_capabilities.hpp"

namespace tovan::provider {

namespace {

class EmptyCatalog final : public CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return std::nullopt; }
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<CanonicalModel> lookup_canonical_model(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<CanonicalModel> record(std::string_view) const override { return std::nullopt; }
};

std::mutex& catalog_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const CanonicalCatalog>& catalog_slot() {
  // Built on first use, so it is ready even for code that runs during static initialisation.
  static std::shared_ptr<const CanonicalCatalog> slot = std::make_shared<EmptyCatalog>();
  return slot;
}

}  // namespace

const CanonicalCatalog& canonical_catalog() {
  // The lock covers only reading the pointer; lookups through the returned reference run without
  // it. A catalog must therefore be installed before others start using one, since replacing it
  // can destroy the object they still refer to.
  std::lock_guard lock(catalog_mutex());
  // The installed catalog lives for the process; installing is a start-up step.
  return *catalog_slot();
}

void install_canonical_catalog(std::shared_ptr<const CanonicalCatalog> catalog) {
  std::lock_guard lock(catalog_mutex());
  // Passing null puts the empty catalog back, which keeps the slot from ever being null for the
  // dereference above.
  catalog_slot() = catalog ? std::move(catalog) : std::make_shared<EmptyCatalog>();
}

ModelInfo ModelInfo::from_canonical(std::string_view provider, std::string_view model) {
  ModelInfo info;
  info.name = std::string(model);
  if (auto rec = canonical_catalog().lookup_canonical_model(provider, model)) {
    info.context_limit = rec->context_limit;
    info.reasoning = rec->reasoning;
  }
  if (!info.reasoning) {
    // Unknown to the catalog, or it does not say: the name decides, effort word removed.
    auto config = ModelConfig::for_model(info.name);
    apply_effort_suffix(config);
    info.reasoning = is_reasoning_model(config);
  }
  return info;
}

}  // namespace tovan::provider
