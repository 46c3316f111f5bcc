#pragma once
// The text a loaded skill gives the model: its body with the arguments put in, a header,
// and the list of its supporting files.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/config/config.hpp"
#include "tovan/skills/source.hpp"

namespace tovan::skills {

// Where the documentation skill points when TOVAN_DOCS_ROOT is not set.
inline constexpr std::string_view kDefaultDocsRoot = "https://tovan.dev/docs";

// Replaces $ARGUMENTS[i], $ARGUMENTS, $n and the names listed in `named` with the words
// of `arguments`; a body with none of them gets the arguments appended instead.
[[nodiscard]] std::expected<std::string, std::string> substitute_arguments(std::string_view body,
                                                                           std::string_view arguments,
                                                                           const std::vector<std::string>& named);

// The names of the skill's "arguments" metadata (non-empty texts only).
[[nodiscard]] std::vector<std::string> named_arguments(const Source& skill);

// The loaded-skill text; fails on an open quote in the arguments or an unreadable
// TOVAN_DOCS_ROOT setting.
[[nodiscard]] std::expected<std::string, std::string> render_skill(const Source& skill,
                                                                   const std::optional<std::string>& arguments,
                                                                   const config::Config& config);

}  // namespace tovan::skills
