/*
 * Collects the merged settings as JSON by name, then puts the active provider and model over
 * whatever the files gave.
 */
#include "tovan/config/all_values.hpp"

#include "tovan/config/providers.hpp"

namespace tovan::config {

ConfigResult<ValueMap> all_values(const Config& config) {
  auto values = config.load_values();
  if (!values) return fail(values.error());
  ValueMap out;
  for (const auto& [key, value] : *values) {
    const std::string* name = key.untagged().as_string();
    if (name == nullptr) continue;
    auto json = to_json(value);
    // A value without a JSON form is left out, so one odd entry does not fail the whole call.
    if (!json) continue;
    out.insert_or_assign(*name, std::move(*json));
  }
  if (auto provider = providers::active_provider_name(config)) out.insert_or_assign("TOVAN_PROVIDER", *provider);
  if (auto model = providers::active_model_name(config)) out.insert_or_assign("TOVAN_MODEL", *model);
  return out;
}

}  // namespace tovan::config
