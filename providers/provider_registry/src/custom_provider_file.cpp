// Where the user's definition of one provider lives. The id becomes a file name, so
// separators and control characters are refused rather than joined into the path.

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/provider_registry/custom_provider_file.hpp"

namespace tovan::provider_registry {

namespace {

// Control characters of both ranges (C0, DEL and C1) and both path separators.
bool has_refused_character(std::string_view id) {
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto b = static_cast<unsigned char>(id[i]);
    if (b < 0x20 || b == 0x7F || b == '/' || b == '\\') return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (b == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> custom_provider_file_path(std::string_view id) {
  if (id.empty()) return std::unexpected(Error("Invalid provider id: <empty>"));
  if (has_refused_character(id)) return std::unexpected(Error(fmt::format("Invalid provider id: {}", id)));
  TOVAN_TRY(auto dir, config::paths::Paths::dir(config::paths::DirType::Config));
  return dir / "custom_providers" / (std::string(id) + ".json");
}

}  // namespace tovan::provider_registry
