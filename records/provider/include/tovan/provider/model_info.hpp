#pragma once
// What the provider defaults need of the canonical model catalog. The catalog itself is
// its own library; it installs itself here, and without it no model is known.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider/json.hpp"

namespace tovan::provider {

// Prices of one model in currency units per 1,000,000 tokens.
struct Pricing {
  std::optional<double> input;
  std::optional<double> output;
  std::optional<double> cache_read;
  std::optional<double> cache_write;

  friend bool operator==(const Pricing&, const Pricing&) = default;
};

// How a thinking model takes its thinking request.
enum class ThinkingMode { Enabled, Adaptive, AlwaysOnAdaptive };

struct CanonicalModel {
  std::string id;  // vendor/model
  std::optional<std::uint64_t> context_limit;
  std::optional<std::uint64_t> output_limit;
  std::optional<std::string> date;  // release date text, newest sorts first
  bool text_modality = true;
  bool image_input = false;
  bool tool_call = true;
  std::optional<bool> reasoning;
  std::optional<Pricing> cost;
  std::optional<bool> temperature;  // only an explicit false means no temperature is taken
  std::optional<ThinkingMode> thinking_mode;
};

class CanonicalCatalog {
public:
  virtual ~CanonicalCatalog() = default;
  // The load error when the registry could not be read.
  [[nodiscard]] virtual std::optional<std::string> load_error() const = 0;
  [[nodiscard]] virtual std::optional<std::string> map_to_canonical_model(std::string_view provider,
                                                                          std::string_view model) const = 0;
  [[nodiscard]] virtual std::optional<CanonicalModel> lookup_canonical_model(std::string_view provider,
                                                                             std::string_view model) const = 0;
  [[nodiscard]] virtual std::optional<CanonicalModel> record(std::string_view canonical_id) const = 0;
};

// The installed catalog; an empty one (it knows nothing) until one is installed.
const CanonicalCatalog& canonical_catalog();
void install_canonical_catalog(std::shared_ptr<const CanonicalCatalog> catalog);

struct ModelInfo {
  std::string name;
  std::optional<std::uint64_t> context_limit;
  std::optional<double> input_token_cost;
  std::optional<double> output_token_cost;
  std::optional<std::string> currency;
  std::optional<bool> supports_cache_control;
  std::optional<std::string> resolved_model;
  std::optional<std::string> thinking_preservation_format;
  std::optional<Json> request_params;
  std::optional<bool> reasoning;

  // Name set, limit and reasoning flag from the catalog when it knows the pair.
  static ModelInfo from_canonical(std::string_view provider, std::string_view model);

  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

inline constexpr std::uint64_t kDefaultContextLimit = 128'000;

}  // namespace tovan::provider
