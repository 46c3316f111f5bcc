#pragma once
// The built-in model catalog: records keyed by (catalog provider key, model key), read
// from the text carried in the program and read-only afterwards.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/canonical/canonical_model.hpp"

namespace tovan::canonical {

inline constexpr std::string_view kLoadFailure = "Failed to parse bundled canonical models JSON";

class CanonicalModelRegistry {
public:
  // The process-wide registry over the carried text. A record is parsed when it is first
  // asked for (one lookup need not read the whole catalog); one that cannot be read is
  // absent.
  static Result<const CanonicalModelRegistry*> global();
  // Parses the whole carried text; failure: kLoadFailure with the reader's error as cause.
  static Result<CanonicalModelRegistry> load_builtin();
  // Parses any catalog text by the same rules.
  static Result<CanonicalModelRegistry> load_text(std::string_view text);

  // The record under exactly this key, or null. Stays valid while the registry lives.
  [[nodiscard]] const CanonicalModel* get(std::string_view provider_key, std::string_view model_key) const;
  // Every (provider key, model key) and its record, in no particular order.
  [[nodiscard]] std::vector<std::pair<std::pair<std::string_view, std::string_view>, const CanonicalModel*>> entries()
      const;
  [[nodiscard]] std::size_t size() const;

  CanonicalModelRegistry();
  CanonicalModelRegistry(CanonicalModelRegistry&&) noexcept;
  CanonicalModelRegistry& operator=(CanonicalModelRegistry&&) noexcept;
  ~CanonicalModelRegistry();

private:
  struct Entry {
    std::size_t split;  // where the model key begins in the record's id
    CanonicalModel record;
  };
  struct Carried;
  std::unordered_map<std::string, Entry> records_;
  std::unique_ptr<Carried> carried_;  // set in the process-wide registry: records read on demand
};

// The record a provider's model name maps to, with the prices of local and aggregator
// providers corrected; none when nothing matches or the registry failed to load.
std::optional<CanonicalModel> lookup_canonical_model(std::string_view provider_name, std::string_view model_name,
                                                     const CanonicalModelRegistry& registry);
std::optional<CanonicalModel> lookup_canonical_model(std::string_view provider_name, std::string_view model_name);

// The usable prices of an aggregator's own entry for the model.
std::optional<Pricing> aggregator_pricing(std::string_view provider_name, std::string_view model_name,
                                          const CanonicalModelRegistry& registry);

// The whole carried catalog text, unpacked at the first call (lookups unpack only the
// blocks of their record).
std::string_view builtin_catalog_text();

}  // namespace tovan::canonical
