/*
 * Holds an in-memory catalog for tests and a guard that installs it globally. A test fills
 * records, wraps the shared catalog in a CatalogScope, and code under test then finds those models
 * through the normal lookup.
 */
#pragma once
// A catalog of a few models, installed for the life of the scope.

#include <map>
#include <memory>
#include <string>

#include "tovan/provider/model_info.hpp"

namespace tovan::provider_testing {

class FakeCatalog final : public provider::CanonicalCatalog {
public:
  std::optional<std::string> load_error() const override { return std::nullopt; }
  // Ignores only_provider, unlike the lookup below, so a name can map for a provider whose lookup
  // finds nothing.
  std::optional<std::string> map_to_canonical_model(std::string_view, std::string_view m) const override {
    if (records.contains(std::string(m))) return "v/" + std::string(m);
    return std::nullopt;
  }
  std::optional<provider::CanonicalModel> lookup_canonical_model(std::string_view provider, std::string_view m) const override {
    if (!only_provider.empty() && provider != only_provider) return std::nullopt;
    auto it = records.find(std::string(m));
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  std::optional<provider::CanonicalModel> record(std::string_view id) const override {
    // Passes only_provider itself so the filter cannot reject the lookup, and strips the
    // two-character "v/" prefix.
    return lookup_canonical_model(only_provider, id.substr(2));
  }

  std::map<std::string, provider::CanonicalModel> records;
  std::string only_provider;  // when set, other providers find nothing
};

// Leaving the scope installs null instead of the previous catalog, so scopes must not be nested.
// Copying is deleted because a copy's destructor would remove the catalog early.
struct CatalogScope {
  explicit CatalogScope(std::shared_ptr<FakeCatalog> c) { provider::install_canonical_catalog(std::move(c)); }
  ~CatalogScope() { provider::install_canonical_catalog(nullptr); }
  CatalogScope(const CatalogScope&) = delete;
  CatalogScope& operator=(const CatalogScope&) = delete;
};

}  // namespace tovan::provider_testing
