#pragma once
// The thinking request of a Claude model and its token budget, shared by the request
// formats that speak to Claude.

#include <cstdint>
#include <string_view>

#include "tovan/provider/model_config.hpp"

namespace tovan::wire_formats {

using provider::ModelConfig;

enum class ThinkingType { Adaptive, Enabled, Disabled };

// Decided from the reasoning flag (else the catalog), the catalog's thinking mode, the
// configured effort and a "budget_tokens" parameter.
ThinkingType thinking_type(std::string_view provider_name, const ModelConfig& config);
// "budget_tokens" raised to at least 1024, else the budget of the configured effort.
std::uint32_t thinking_budget_tokens(const ModelConfig& config);

}  // namespace tovan::wire_formats
