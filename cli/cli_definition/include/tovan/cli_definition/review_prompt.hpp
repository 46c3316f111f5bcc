#pragma once
// The prompt that one review check's sub-agent receives, the failure texts of git output
// that is not UTF-8, and the reading of the review's severity option.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/base/error.hpp"
#include "tovan/review_checks/review_check.hpp"

namespace tovan::cli_definition {

using review_checks::ReviewCheck;

// The "## Turn budget" section that every review prompt carries, naming the limit.
[[nodiscard]] std::string review_turn_budget(std::uint64_t turn_limit);

[[nodiscard]] std::string build_check_prompt(const ReviewCheck& check, std::string_view diff,
                                             const std::optional<std::string>& reviewer_instructions,
                                             std::uint64_t turn_limit);

// Where bytes stop being UTF-8: the length of the bad sequence, or none when the text ends
// inside a sequence.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  // "invalid utf-8 sequence of N bytes from index I" / "incomplete utf-8 byte sequence from index I".
  [[nodiscard]] std::string text() const;
};
[[nodiscard]] std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

[[nodiscard]] Error git_diff_non_utf8_error(const Utf8Error& e);
[[nodiscard]] Error git_diff_stat_non_utf8_error(const Utf8Error& e);
[[nodiscard]] Error severity_option_error(std::string_view message);

enum class Severity { Low, Medium, High, Critical };
// Empty is medium; otherwise trimmed and ASCII lower-cased, one of low, med/medium, high,
// critical; anything else fails with the bare "unknown severity" text, which the review
// command shows as it is.
[[nodiscard]] Result<Severity> read_severity(std::string_view text);

}  // namespace tovan::cli_definition
