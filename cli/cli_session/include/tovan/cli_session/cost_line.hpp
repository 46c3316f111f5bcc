#pragma once
// The cost line shown before each prompt when TOVAN_CLI_SHOW_COST is on: what the
// session's token counts cost at the model's per-million-token prices.

#include <optional>
#include <string>

#include <tovan/conversation/usage.hpp>
#include <tovan/provider/model_info.hpp>

namespace tovan::cli_session {

// The cost in currency units: cached input is charged at its own prices (the input
// price when it has none), negative counts count as 0. None without an input or an
// output price.
[[nodiscard]] std::optional<double> session_cost(const conversation::Usage& usage, const provider::Pricing& pricing);

// "Cost: $0.0060 USD (1200 tokens: in 1000 (300 cache read), out 200)", the amount
// styled cyan on standard error; none when `session_cost` gives none.
[[nodiscard]] std::optional<std::string> cost_line(const conversation::Usage& usage, const provider::Pricing& pricing);

}  // namespace tovan::cli_session
