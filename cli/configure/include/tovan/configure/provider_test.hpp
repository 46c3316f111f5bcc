#pragma once
// Proves that a provider and model really answer: one small chat request with the sample
// weather tool, passing on the first item of the streamed answer.

#include <optional>
#include <string>

#include <tovan/base/error.hpp>
#include <tovan/mcp/records.hpp>

#include "tovan/async/task.hpp"

namespace tovan::configure {

// "get_weather": one required string property `location`, annotated as a read-only
// look-up (title "Get weather").
[[nodiscard]] mcp::Tool weather_tool();

[[nodiscard]] async::Task<Result<void>> test_provider_configuration(std::string provider_name,
                                                                               std::string model_name, bool toolshim,
                                                                               std::optional<std::string> toolshim_model);

}  // namespace tovan::configure
