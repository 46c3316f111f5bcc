#pragma once
// Long fenced code blocks in a printed piece of a streamed reply are cut to their first
// lines, with a note of how many lines were left out and the kept temporary file that
// holds the whole block.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tovan/os/environment.hpp"

namespace tovan::streaming_markdown {

struct CodeTruncationSettings {
  // Nothing: truncation is off.
  std::optional<std::size_t> limit = 50;
  std::size_t show_lines = 20;

  // TOVAN_NO_CODE_TRUNCATION, TOVAN_MAX_CODE_BLOCK_LINES and TOVAN_TRUNCATED_SHOW_LINES.
  static CodeTruncationSettings from_environment(const os::Environment& env);
};

// The settings of the process, read from its environment once, on first use.
[[nodiscard]] const CodeTruncationSettings& process_code_truncation();
[[nodiscard]] std::optional<std::size_t> code_truncation_limit();
[[nodiscard]] std::size_t truncated_show_lines();

// Writes the content to a new kept file "tovan-XXXXXX.txt" in the temporary folder and
// returns its path; nothing on any failure (a half-written file is removed).
[[nodiscard]] std::optional<std::string> write_block_to_temp_file(std::string_view content);

using BlockSaver = std::function<std::optional<std::string>(std::string_view content)>;

// The chunk with its first fenced block shortened when it has more lines than the limit.
[[nodiscard]] std::string truncate_code_block(std::string_view chunk, const CodeTruncationSettings& settings,
                                              const BlockSaver& save);
// With the process's settings and the kept temporary file.
[[nodiscard]] std::string truncate_code_block(std::string_view chunk);

}  // namespace tovan::streaming_markdown
