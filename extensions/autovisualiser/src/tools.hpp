#pragma once
// The eight tools: their records, checks and summary lines.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tovan/autovisualiser/shape.hpp"

namespace tovan::autovisualiser {

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  const Shape* params = nullptr;
  std::string_view resource;
  // The member of the read parameters that becomes the structured content; empty for
  // the whole record.
  std::string_view structured_member;
  // MCP clients take only an object as structured content, so a list goes out under
  // "data", where the page's data extraction looks first.
  bool wrap_in_data = false;
  // Checks the structured content and gives the summary line, or the check's message.
  std::expected<std::string, std::string> (*check)(const Json& structured) = nullptr;
};

// In the order the routes are added; the tool list sorts them by name.
std::span<const ToolSpec> tool_specs();

// A number in plain decimal: the fewest digits that read back, no exponent, no
// fractional part when whole ("-5", "-2.5", "-0", "0.0000001").
std::string plain_decimal(double value);

}  // namespace tovan::autovisualiser
