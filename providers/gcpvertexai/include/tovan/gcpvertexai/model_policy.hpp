#pragma once
// The models an organisation policy's "constraints/vertexai.allowedModels" lets through.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider/json.hpp"

namespace tovan::gcpvertexai {

bool is_model_allowed(std::string_view model, const std::vector<std::string>& allowed_values);

// The texts of listPolicy.allowedValues; none when the answer has no such non-empty list.
std::optional<std::vector<std::string>> allowed_values(const provider::Json& policy);

}  // namespace tovan::gcpvertexai
