/*
 * Checks a client's working directory and compares two directories by their path text.
 */
#include "tovan/acp/working_dir.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tovan::acp::server {

std::expected<void, acp_protocol::Error> validate_cwd(std::string_view path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return std::unexpected(acp_protocol::invalid_params(Json("cwd must be an absolute path")));
  std::error_code ec;
  // The `error_code` overload does not throw; a missing path or a failed lookup counts as not a
  // directory.
  if (!std::filesystem::is_directory(p, ec)) return std::unexpected(acp_protocol::invalid_params(Json("invalid directory path")));
  return {};
}

bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      // A trailing slash yields an empty last part, so dropping it makes "/a/b/" equal "/a/b".
      // Links and ".." are not resolved.
      if (!part.empty()) out.push_back(part.string());
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace tovan::acp::server
