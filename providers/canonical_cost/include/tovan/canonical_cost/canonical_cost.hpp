#pragma once
// What a provider answer cost: per-million-token prices of a model from three sources
// (canonical registry, built-in definitions, the user's custom provider file) and the
// estimate of one answer's cost from its token counts.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tovan/base/error.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider/usage.hpp"
#include "tovan/provider_registry/custom_provider_file.hpp"
#include "tovan/provider_registry/declarative_config.hpp"

namespace tovan::canonical_cost {

using provider::ModelInfo;
using provider::Pricing;

// The prices of a model, or none when no source knows them. Never fails.
std::optional<Pricing> model_pricing(std::string_view provider_name, std::string_view model_name);

// The built-in definition's entry for the pair when it carries both per-token prices.
std::optional<ModelInfo> builtin_model_info(std::string_view provider_name, std::string_view model_name);
// The same from the user's custom provider file of the provider; read on every call.
std::optional<ModelInfo> custom_model_info(std::string_view provider_name, std::string_view model_name);

// The first entry named `model_name` when it has both per-token prices.
std::optional<ModelInfo> priced_model(std::span<const ModelInfo> models, std::string_view model_name);

// The three sources merged: custom input/output prices win, a non-zero canonical price
// beats a built-in one, a zero or missing canonical price is filled from the built-in one.
std::optional<Pricing> merge_pricing(std::optional<Pricing> canonical, const std::optional<ModelInfo>& builtin,
                                     const std::optional<ModelInfo>& custom);

// Cost in currency units; none without both input and output prices.
std::optional<double> estimate_cost(const Pricing& pricing, const provider::Usage& usage);

// The cost of one answer as the ledger records it: the provider's own figure when it
// reported one, else the estimate from the session provider's prices for the reported
// model, else none.
void apply_cost(provider::ProviderUsage& usage, std::optional<std::string_view> provider_name);

}  // namespace tovan::canonical_cost
