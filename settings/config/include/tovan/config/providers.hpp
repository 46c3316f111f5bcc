#pragma once
// Which provider and model a session uses, and the `providers` mapping of config.yaml
// that records, per provider, the model chosen for it and two flags.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/base/json.hpp"

#include "tovan/config/config.hpp"

namespace tovan::config::providers {

struct ProviderEntry {
  bool enabled = false;
  std::string model;
  bool configured = false;
  friend bool operator==(const ProviderEntry&, const ProviderEntry&) = default;
};

// Whether one provider is configured, as the ACP handlers send it.
struct ProviderConfigStatus {
  std::string provider_id;
  bool is_configured = false;
  // {"providerId": ..., "isConfigured": ...}
  [[nodiscard]] Json to_json() const;
};

// The map in file order. A malformed entry is skipped with the warning "Skipping
// malformed provider config entry"; a map that cannot be read counts as empty. Never fails.
[[nodiscard]] std::vector<std::pair<std::string, ProviderEntry>> read_provider_entries(
    const Config& config);
[[nodiscard]] std::optional<ProviderEntry> provider_entry(const Config& config,
                                                          std::string_view name);

// TOVAN_PROVIDER from the environment as it is, else `active_provider`, else a
// TOVAN_PROVIDER key of the files. Never fails.
[[nodiscard]] std::optional<std::string> active_provider_name(const Config& config);
// TOVAN_MODEL from the environment as it is, else the active provider's entry's model
// when not empty, else a TOVAN_MODEL key of the files. Never fails.
[[nodiscard]] std::optional<std::string> active_model_name(const Config& config);

// Stores a whole entry under the name in the writable file (malformed entries there are
// dropped on the way).
[[nodiscard]] ConfigResult<> set_provider_model(const Config& config, std::string_view name,
                                                const ProviderEntry& entry);
// Names the provider in `active_provider`, then stores its entry as enabled and configured
// with the model. Two separate write cycles: a failed first one leaves the entry alone.
[[nodiscard]] ConfigResult<> set_active_provider(const Config& config, std::string_view name,
                                                 std::string_view model);
// The entry, when there is one, keeps its model and enabled flag with `configured` false;
// the old "<name>_configured" key is deleted.
[[nodiscard]] ConfigResult<> mark_provider_unconfigured(const Config& config,
                                                        std::string_view name);

}  // namespace tovan::config::providers

namespace tovan::config {

template <>
struct ValueCodec<providers::ProviderEntry> {
  static std::expected<providers::ProviderEntry, std::string> decode(const YamlValue& v,
                                                                    ValueSource src);
  static YamlValue encode(const providers::ProviderEntry& e);
};

}  // namespace tovan::config
