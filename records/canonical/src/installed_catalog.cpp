/*
 * Serves the provider layer's catalog queries from the canonical model registry. Each query first
 * picks a registry, either the one given at construction or the process-wide one, then runs the
 * name mapping, lookup or exact search against it and copies the record it finds into the
 * provider's own model type. A registry that failed to load answers these queries as if nothing
 * were found, and load_error is where the reason can be read.
 */
#include "tovan/canonical/installed_catalog.hpp"

#include <algorithm>

#include "tovan/canonical/name_builder.hpp"

namespace tovan::canonical {

namespace {

bool has(const std::vector<Modality>& list, Modality m) { return std::ranges::find(list, m) != list.end(); }

provider::CanonicalModel to_provider_view(const CanonicalModel& r) {
  provider::CanonicalModel out;
  out.id = r.id;
  out.context_limit = r.limit.context;
  out.output_limit = r.limit.output;
  out.date = r.release_date;
  // An empty input list is taken as text. A list holding only Image gives text_modality false and
  // image_input true.
  out.text_modality = r.modalities.input.empty() || has(r.modalities.input, Modality::Text);
  out.image_input = has(r.modalities.input, Modality::Image);
  out.tool_call = r.tool_call;
  out.reasoning = r.reasoning;
  // A price equal to the default Pricing is not copied, so out.cost keeps its initial state.
  if (r.cost != Pricing{}) out.cost = r.cost;
  out.temperature = r.temperature;
  out.thinking_mode = r.thinking_mode;
  return out;
}

class CatalogView final : public provider::CanonicalCatalog {
public:
  // The view keeps a bare pointer and owns nothing, so a registry passed here must outlive it.
  // Null selects the process-wide registry at each call.
  explicit CatalogView(const CanonicalModelRegistry* fixed) : fixed_(fixed) {}

  std::optional<std::string> load_error() const override {
    if (fixed_) return std::nullopt;
    auto r = CanonicalModelRegistry::global();
    if (r) return std::nullopt;
    return r.error().message();
  }
  std::optional<std::string> map_to_canonical_model(std::string_view provider, std::string_view model) const override {
    const auto* registry = current();
    if (!registry) return std::nullopt;
    return name_builder::map_to_canonical_model(provider, model, *registry);
  }
  std::optional<provider::CanonicalModel> lookup_canonical_model(std::string_view provider,
                                                                 std::string_view model) const override {
    const auto* registry = current();
    if (!registry) return std::nullopt;
    auto found = canonical::lookup_canonical_model(provider, model, *registry);
    if (!found) return std::nullopt;
    return to_provider_view(*found);
  }
  std::optional<provider::CanonicalModel> record(std::string_view id) const override {
    const auto* registry = current();
    // Splits at the first slash only: "nvidia/google/gemma-3-12b-it" asks for provider "nvidia"
    // and model "google/gemma-3-12b-it". An id without a slash finds nothing.
    const auto slash = id.find('/');
    if (!registry || slash == std::string_view::npos) return std::nullopt;
    const auto* found = registry->get(id.substr(0, slash), id.substr(slash + 1));
    if (!found) return std::nullopt;
    return to_provider_view(*found);
  }

private:
  // A failed load counts as a catalog that knows no model.
  const CanonicalModelRegistry* current() const {
    if (fixed_) return fixed_;
    auto r = CanonicalModelRegistry::global();
    return r ? *r : nullptr;
  }
  const CanonicalModelRegistry* fixed_;
};

}  // namespace

std::shared_ptr<const provider::CanonicalCatalog> make_catalog_view(const CanonicalModelRegistry* registry) {
  return std::make_shared<CatalogView>(registry);
}

void install_builtin_catalog() { provider::install_canonical_catalog(make_catalog_view()); }

}  // namespace tovan::canonical
