#pragma once
// A tool offered to the model: the MCP tool's name, description and input schema.

#include <optional>
#include <string>

#include "tovan/provider/json.hpp"

namespace tovan::provider {

struct ToolDefinition {
  std::string name;
  std::optional<std::string> description;
  Json input_schema = Json::object();

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

}  // namespace tovan::provider
