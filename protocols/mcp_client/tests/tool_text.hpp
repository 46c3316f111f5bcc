#pragma once
// The text parts of a tool answer, joined.

#include <string>

#include <tovan/mcp/records.hpp>

namespace tovan::mcp_client::testing {

inline std::string text_of(const mcp::CallToolResult& r) {
  std::string out;
  for (const auto& c : r.content) {
    if (c.value("type", "") == "text") {
      out += c.value("text", "");
    }
  }
  return out;
}

}  // namespace tovan::mcp_client::testing
