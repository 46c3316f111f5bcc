#pragma once
// The arguments of the "read" tool, which exists only where an ACP client reads text
// files for the agent.

#include <cstdint>
#include <optional>
#include <string>

#include <tovan/json/node.hpp>

namespace tovan::developer {

struct FileReadParams {
  std::string path;
  std::optional<std::uint32_t> line;   // 1-based first line
  std::optional<std::uint32_t> limit;  // most lines to read
  static json::Result<FileReadParams> from_json(const json::Node& node);
};

}  // namespace tovan::developer
