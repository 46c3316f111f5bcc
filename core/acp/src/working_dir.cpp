/*
 * Accepts a client's working directory only if it is absolute and an existing directory; a failed
 * lookup gives an error result, not an exception.
 */
#include "tovan/acp/working_dir.hpp"

#include <filesystem>
#include <system_error>

namespace tovan::acp::server {

std::expected<void, Error> validate_cwd(std::string_view path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return std::unexpected(invalid_params(Value("cwd must be an absolute path")));
  std::error_code ec;
  if (!std::filesystem::is_directory(p, ec)) return std::unexpected(invalid_params(Value("invalid directory path")));
  return {};
}

}  // namespace tovan::acp::server
