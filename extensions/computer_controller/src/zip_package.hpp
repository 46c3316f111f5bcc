#pragma once
// Office packages as zip archives of parts, read whole and written whole over libzip.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovan::computer_controller {

// An archive expanding past this is refused: a small file must not exhaust memory.
inline constexpr std::size_t max_package_bytes = std::size_t{512} << 20;

struct PackagePart {
  std::string name;
  std::string data;
};

// The parts in archive order, or the reader's text.
[[nodiscard]] std::expected<std::vector<PackagePart>, std::string> read_package(std::string_view bytes);
// The archive of the parts in the given order, or the writer's text.
[[nodiscard]] std::expected<std::string, std::string> write_package(const std::vector<PackagePart>& parts);

}  // namespace tovan::computer_controller
