/*
 * Writes whole files and makes single-match edits for the model. Both tools resolve the path and
 * end in replace_file, which is the only place that changes a file's content. An edit reads the
 * file, checks that it is UTF-8 and lets apply_edit work purely on strings, so a refusal returns
 * before any write. Refusals carry numbered lines, surrounding context or a preview, built by the
 * small helpers, so that the model can correct its next attempt.
 */
#include "tovan/developer/edit.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <tovan/base/text.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/os/atomic_file.hpp>

#include "tovan/developer/tool_args.hpp"

namespace tovan::developer {

namespace fs = std::filesystem;

// The result comes from finish, so it has to follow every read.
json::Result<FileWriteParams> FileWriteParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct FileWriteParams");
  FileWriteParams out;
  out.path = r.required<std::string>("path");
  out.content = r.required<std::string>("content");
  return r.finish(std::move(out));
}

json::Result<FileEditParams> FileEditParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct FileEditParams");
  FileEditParams out;
  out.path = r.required<std::string>("path");
  out.before = r.required<std::string>("before");
  out.after = r.required<std::string>("after");
  return r.finish(std::move(out));
}

namespace {

// The lines of a text as the line count sees them, endings (LF or CRLF) removed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the text, which must outlive them. "a\r\nb\n" gives "a" and "b": the loop
  // stops once start reaches the end, so a final line feed adds no empty line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// Replaces the file in one step (see os::write_file_atomic), so a crash never leaves half
// a file. An existing file keeps its permission bits; a link is written through.
std::expected<void, std::error_code> replace_file(const fs::path& target, std::string_view content) {
  std::error_code ec;
  fs::path real = target;
  // symlink_status looks at the link itself, where status would follow it and never report a link.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    real = fs::weakly_canonical(target, ec);
    if (ec) return std::unexpected(ec);
  }
  struct stat existing {};
  const bool exists = ::stat(real.c_str(), &existing) == 0;
  // Refused up front, so a folder gets a clear error and no write is attempted.
  if (exists && S_ISDIR(existing.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755 becomes
  // 0755.
  const fs::perms mode = exists ? static_cast<fs::perms>(existing.st_mode & 07777) : os::new_file_mode();
  auto written = os::write_file_atomic(real, content, mode);
  if (!written) {
    const auto& code = written.error().code;
    // An unset code would read as success in the message, so a general I/O error takes its place.
    return std::unexpected(code ? code : std::make_error_code(std::errc::io_error));
  }
  return {};
}

}  // namespace

mcp::CallToolResult write_file(const FileWriteParams& params, const std::optional<fs::path>& working_dir) {
  const fs::path target = resolve_path(params.path, working_dir);
  std::error_code ec;
  const fs::path parent = target.parent_path();
  // The error code of exists is not checked; create_directories sets it anew and decides whether
  // the write goes on.
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return text_result(fmt::format("Failed to create directory {}: {}", parent.string(), error_text(ec)), true);
  }
  // A link counts as existing only when what it points to does: a write through a
  // dangling link creates that file.
  const bool existed = fs::exists(fs::status(target, ec));
  // Whether the file existed had to be settled before this call, because afterwards the answer
  // would be yes for new files too.
  if (auto written = replace_file(target, params.content); !written) {
    return text_result(fmt::format("Failed to write {}: {}", params.path, error_text(written.error())), true);
  }
  return text_result(
      fmt::format("{} {} ({} lines)", existed ? "Wrote" : "Created", params.path, line_count(params.content)), false);
}

mcp::CallToolResult edit_file(const FileEditParams& params, const std::optional<fs::path>& working_dir) {
  const fs::path target = resolve_path(params.path, working_dir);
  std::error_code ec;
  // Checked separately because opening a folder for reading can succeed on POSIX systems and fail
  // only at the first read.
  if (fs::is_directory(target, ec)) {
    return text_result(fmt::format("Failed to read {}: {}", params.path,
                                   error_text(std::make_error_code(std::errc::is_a_directory))),
                       true);
  }
  std::ifstream in(target, std::ios::binary);
  if (!in) {
    // errno is saved before the formatting below can change it; if the stream left it at 0, the
    // failure is reported as ENOENT.
    const int err = errno;
    return text_result(fmt::format("Failed to read {}: {}", params.path,
                                   error_text(std::error_code(err ? err : ENOENT, std::generic_category()))),
                       true);
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string content = std::move(buffer).str();
  // The check comes before the edit because an empty search text is matched by walking code
  // points, and the refusal texts quote the content.
  if (!base::is_valid_utf8(content)) {
    return text_result(fmt::format("Failed to read {}: stream did not contain valid UTF-8", params.path), true);
  }
  auto edited = apply_edit(content, params.before, params.after);
  if (auto* refused = std::get_if<EditRefused>(&edited)) return text_result(std::move(refused->explanation), true);
  if (auto written = replace_file(target, std::get<EditApplied>(edited).content); !written) {
    return text_result(fmt::format("Failed to write {}: {}", params.path, error_text(written.error())), true);
  }
  // The counts are those of the replaced and the new text, not of the whole file.
  return text_result(fmt::format("Edited {} ({} lines -> {} lines)", params.path, line_count(params.before),
                                 line_count(params.after)),
                     false);
}

std::string context_lines(std::string_view content, std::size_t line, std::size_t context) {
  const auto lines = split_lines(content);
  if (lines.empty()) return {};
  const std::size_t first = line > context + 1 ? line - context : 1;
  // A line past the end is possible, for an offset after the final line feed; clipping then leaves
  // just the context before it, or nothing.
  const std::size_t last = std::min(line + context, lines.size());
  std::string out;
  for (std::size_t n = first; n <= last; ++n) {
    if (n != first) out += '\n';
    out += lines[n - 1];
  }
  return out;
}

namespace {

// Start offsets of the non-overlapping occurrences, left to right; an empty needle sits
// at every character boundary.
std::vector<std::size_t> occurrences(std::string_view content, std::string_view needle) {
  std::vector<std::size_t> found;
  // Handled apart because the search below advances by the needle's length and would never move
  // on. Empty content yields the single offset 0, so an empty search text can fill an empty file;
  // with other content there are at least two offsets and the edit is refused.
  if (needle.empty()) {
    std::size_t at = 0;
    found.push_back(0);
    while (at < content.size()) {
      (void)base::next_code_point(content, at);
      found.push_back(at);
    }
    return found;
  }
  // Resuming after the whole match skips overlaps: "aa" in "aaa" is found once, at 0, and so
  // counts as unique.
  for (std::size_t at = content.find(needle); at != std::string_view::npos;
       at = content.find(needle, at + needle.size())) {
    found.push_back(at);
  }
  return found;
}

std::size_t line_of(std::string_view content, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset; ++i) line += content[i] == '\n' ? 1 : 0;
  return line;
}

std::string preview(std::string_view content) {
  if (content.empty()) return "(file is empty)";
  const auto lines = split_lines(content);
  std::string out;
  for (std::size_t i = 0; i < lines.size() && i < 20; ++i) {
    if (i != 0) out += '\n';
    out += fmt::format("{:>4}: {}", i + 1, lines[i]);
  }
  // A file of 25 lines shows 20 and then "... (5 more lines)".
  if (lines.size() > 20) out += fmt::format("\n... ({} more lines)", lines.size() - 20);
  return out;
}

std::optional<std::size_t> similar_line(std::string_view content, std::string_view before) {
  const auto wanted_lines = split_lines(before);
  if (wanted_lines.empty()) return std::nullopt;
  const std::string_view wanted = base::trim_whitespace(wanted_lines.front());
  // A blank first line gives nothing to look for; an empty text would be found in every line and
  // suggest the first one.
  if (wanted.empty()) return std::nullopt;
  const auto lines = split_lines(content);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(wanted) != std::string_view::npos ||
        wanted.find(base::trim_whitespace(lines[i])) != std::string_view::npos) {
      return i + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<EditApplied, EditRefused> apply_edit(std::string_view content, std::string_view before,
                                                  std::string_view after) {
  const auto found = occurrences(content, before);
  if (found.size() == 1) {
    std::string out;
    // The subtraction cannot wrap, since a match means the search text fits in the content.
    // Replacing "b" by "xy" in "abc" reserves 3 - 1 + 2 = 4 bytes.
    out.reserve(content.size() - before.size() + after.size());
    out.append(content.substr(0, found[0]));
    out.append(after);
    out.append(content.substr(found[0] + before.size()));
    return EditApplied{std::move(out)};
  }
  if (found.size() > 1) {
    std::string out =
        fmt::format("Found {} matches. Please provide more context to identify a unique match:\n", found.size());
    // Two matches are sure to exist here, so the fixed bound stays inside the vector; five matches
    // end with "...and 3 more".
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t line = line_of(content, found[k]);
      out += fmt::format("\nMatch {} (line {}):\n```\n{}\n```", k + 1, line, context_lines(content, line, 1));
    }
    if (found.size() > 2) out += fmt::format("\n\n...and {} more", found.size() - 2);
    return EditRefused{std::move(out)};
  }
  // Reached only with a non-empty search text, because an empty one has at least the match at
  // offset 0.
  std::string out = "No match found for the specified text.";
  if (auto line = similar_line(content, before)) {
    out += fmt::format("\n\nDid you mean:\n```\n{}\n```", context_lines(content, *line, 2));
  }
  out += fmt::format("\n\nFile preview:\n```\n{}\n```", preview(content));
  return EditRefused{std::move(out)};
}

}  // namespace tovan::developer
