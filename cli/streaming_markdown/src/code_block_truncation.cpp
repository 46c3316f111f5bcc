/*
 * Shortens the first fenced code block of a Markdown chunk when it is closed and has more lines
 * than a limit, and can save the whole block to a temporary file whose path goes into the note
 * that stands for the hidden lines. The settings come from environment variables, read once per
 * process on first use. The one-argument truncate_code_block joins those settings with the
 * temporary file writer; the three-argument form takes both from its caller. A chunk without a
 * closed block over the limit comes back unchanged.
 */
#include "tovan/streaming_markdown/code_block_truncation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::streaming_markdown {
namespace {

// A positive unsigned decimal number, "+" allowed in front; nothing otherwise.
std::optional<std::size_t> positive_count(const os::Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || !base::is_valid_utf8(*value)) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // from_chars reports overflow through ec, and the end check refuses trailing characters, so
  // "10x" gives nothing rather than 10.
  if (ec != std::errc() || end != digits.data() + digits.size() || n == 0) return std::nullopt;
  return n;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data, so the loop drops what was taken and goes on with the
    // rest; a call interrupted by a signal is repeated.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool blank_rest(std::string_view rest) { return rest.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

}  // namespace

CodeTruncationSettings CodeTruncationSettings::from_environment(const os::Environment& env) {
  CodeTruncationSettings s;
  if (auto off = env.get("TOVAN_NO_CODE_TRUNCATION"); off && (*off == "1" || base::ascii_lower(*off) == "true")) {
    s.limit.reset();
  } else {
    s.limit = positive_count(env, "TOVAN_MAX_CODE_BLOCK_LINES").value_or(50);
  }
  s.show_lines = positive_count(env, "TOVAN_TRUNCATED_SHOW_LINES").value_or(20);
  return s;
}

const CodeTruncationSettings& process_code_truncation() {
  // Initialised on the first call only, so a later change of the environment has no effect.
  static const CodeTruncationSettings settings = CodeTruncationSettings::from_environment(os::process_environment());
  return settings;
}

std::optional<std::size_t> code_truncation_limit() { return process_code_truncation().limit; }

std::size_t truncated_show_lines() { return process_code_truncation().show_lines; }

std::optional<std::string> write_block_to_temp_file(std::string_view content) {
  auto file = os::TempFile::create(os::temp_folder(), "tovan-", ".txt");
  if (!file) return std::nullopt;
  // O_NOFOLLOW makes the open fail if the path has become a symbolic link; O_CLOEXEC keeps the
  // descriptor out of programs started later.
  const int fd = ::open(file->path().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  const bool written = write_all(fd, content);
  // Closed even after a failed write, so the descriptor does not leak; close itself can still
  // report a write error.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) return std::nullopt;  // the file is removed with `file`
  return base::to_valid_utf8(file->keep().native());
}

std::string truncate_code_block(std::string_view chunk, const CodeTruncationSettings& settings,
                                const BlockSaver& save) {
  if (!settings.limit) return std::string(chunk);
  const std::size_t limit = *settings.limit;
  const auto backticks = chunk.find("```");
  const auto tildes = chunk.find("~~~");
  if (backticks == std::string_view::npos && tildes == std::string_view::npos) return std::string(chunk);
  const bool use_backticks = tildes == std::string_view::npos || (backticks != std::string_view::npos && backticks < tildes);
  const char fence = use_backticks ? '`' : '~';
  const std::size_t at = use_backticks ? backticks : tildes;
  std::size_t run = 0;
  while (at + run < chunk.size() && chunk[at + run] == fence) ++run;
  const auto open_end = chunk.find('\n', at + run);
  if (open_end == std::string_view::npos) return std::string(chunk);
  const std::size_t start = open_end + 1;

  // The closing fence: never the content's first line.
  const auto first_end = chunk.find('\n', start);
  if (first_end == std::string_view::npos) return std::string(chunk);
  std::optional<std::size_t> content_end;
  std::size_t line = first_end + 1;
  while (line <= chunk.size()) {
    const auto nl = chunk.find('\n', line);
    const std::size_t end = nl == std::string_view::npos ? chunk.size() : nl;
    std::size_t n = 0;
    while (line + n < end && chunk[line + n] == fence) ++n;
    // The closing run must be at least as long as the opening one, with only blanks after it:
    // inside a "```" block, "```js" is content.
    if (n >= run && blank_rest(chunk.substr(line + n, end - line - n))) {
      // This is the line feed before the fence, so the content ends without one. In
      // "```py\na\nb\n```" start is 6, the fence is at 10 and content_end is 9, which leaves
      // "a\nb".
      content_end = line - 1;
      break;
    }
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  if (!content_end) return std::string(chunk);

  const std::string_view content = chunk.substr(start, *content_end - start);
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const auto nl = content.find('\n', pos);
    lines.push_back(content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (lines.size() <= limit) return std::string(chunk);

  // Capped by the limit: with limit 10 and show_lines 20, a block of 11 lines shows 10 and hides
  // 1. At least one line is hidden here, as the block is longer than the limit.
  const std::size_t shown = std::min(limit, settings.show_lines);
  const std::size_t hidden = lines.size() - shown;
  std::string kept;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) kept += '\n';
    kept += lines[i];
  }
  std::string note;
  if (save) {
    if (auto path = save(content)) note = fmt::format(" \u2192 {}", *path);
  }
  // The tail starts at the closing fence, so the fence and any later blocks are copied as they
  // are.
  return fmt::format("{}{}\n... ({} more lines{})\n{}", chunk.substr(0, start), kept, hidden, note,
                     chunk.substr(*content_end + 1));
}

std::string truncate_code_block(std::string_view chunk) {
  return truncate_code_block(chunk, process_code_truncation(), write_block_to_temp_file);
}

}  // namespace tovan::streaming_markdown
