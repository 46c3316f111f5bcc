#pragma once
// Which Langfuse project, if any, the log set-up exports to. Read from the environment:
// each key from its first variable that is set (an empty value counts as set and ends
// the search) and valid UTF-8; export is on only when both keys are non-empty.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::log {

struct LangfuseSettings {
  std::string public_key;
  std::string secret_key;
  std::string base_url;  // used as given: no trimming, no checks

  friend bool operator==(const LangfuseSettings&, const LangfuseSettings&) = default;
};

// A local server over plain HTTP.
inline constexpr std::string_view kDefaultLangfuseUrl = "http://localhost:3000";

// Gives a variable's value, or nothing when it is unset.
using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;

// Nothing when either key is missing or empty; the base URL variables are then not read.
[[nodiscard]] std::optional<LangfuseSettings> langfuse_settings(const VariableLookup& lookup);

// Builds the export layer for the settings (the exporter starts its own sending task).
using LangfuseLayerFactory = std::function<Result<std::shared_ptr<Layer>>(const LangfuseSettings&)>;

// The export layer behind a debug floor (trace records never reach it) when both keys
// are present and a factory is given; nothing otherwise. A factory failure is returned.
[[nodiscard]] Result<std::optional<FilteredLayer>> langfuse_layer(const VariableLookup& lookup,
                                                                 const LangfuseLayerFactory& factory);

}  // namespace tovan::log
