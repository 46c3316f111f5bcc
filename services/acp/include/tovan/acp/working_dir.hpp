#pragma once
// The one check of a working folder a client names.

#include <expected>
#include <filesystem>
#include <string_view>

#include <tovan/acp_protocol/errors.hpp>

namespace tovan::acp::server {

// -32602 "cwd must be an absolute path", or "invalid directory path" when it names no
// existing directory (links followed).
[[nodiscard]] std::expected<void, acp_protocol::Error> validate_cwd(std::string_view path);

// Component by component: a trailing or doubled separator makes no difference.
[[nodiscard]] bool same_directory(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tovan::acp::server
