/*
 * Reads the Langfuse keys and address through a lookup function and, when both keys are there, has
 * a factory build a layer from them. The layer is optional: no factory or no keys gives an empty
 * success, and only a failing factory gives an error.
 */
#include "tovan/log/langfuse_settings.hpp"

#include <initializer_list>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::log {

namespace {

// The first of `names` that is set and valid UTF-8, even when empty.
std::optional<std::string> first_set(const VariableLookup& lookup, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (auto value = lookup(name); value && base::is_valid_utf8(*value)) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<LangfuseSettings> langfuse_settings(const VariableLookup& lookup) {
  auto public_key = first_set(lookup, {"LANGFUSE_PUBLIC_KEY", "LANGFUSE_INIT_PROJECT_PUBLIC_KEY"});
  auto secret_key = first_set(lookup, {"LANGFUSE_SECRET_KEY", "LANGFUSE_INIT_PROJECT_SECRET_KEY"});
  // first_set stops at an empty value, so an empty LANGFUSE_PUBLIC_KEY turns the layer off even if
  // the project key is set.
  if (!public_key || public_key->empty() || !secret_key || secret_key->empty()) {
    return std::nullopt;
  }
  // The default applies only when none of the three is set; an empty address is kept.
  auto url = first_set(lookup, {"LANGFUSE_URL", "LANGFUSE_BASE_URL", "LANGFUSE_HOST"});
  return LangfuseSettings{std::move(*public_key), std::move(*secret_key),
                          url ? std::move(*url) : std::string(kDefaultLangfuseUrl)};
}

Result<std::optional<FilteredLayer>> langfuse_layer(const VariableLookup& lookup,
                                                   const LangfuseLayerFactory& factory) {
  if (!factory) {
    return std::optional<FilteredLayer>();
  }
  const auto settings = langfuse_settings(lookup);
  if (!settings) {
    return std::optional<FilteredLayer>();
  }
  TOVAN_TRY(auto layer, factory(*settings));
  return std::optional<FilteredLayer>(FilteredLayer{std::move(layer), Filter::level_floor(Level::debug)});
}

}  // namespace tovan::log
