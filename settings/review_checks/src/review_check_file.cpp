// One check file: YAML frontmatter between `---` markers, then the reviewer's prompt.
#include <fmt/format.h>

#include "tovan/review_checks/review_check_discovery.hpp"
#include "tovan/base/text.hpp"
#include "tovan/recipe/check_frontmatter.hpp"
#include "tovan/skills/supporting_files.hpp"

namespace tovan::review_checks {

namespace {

namespace fs = std::filesystem;

// Gives nothing when the stem is not valid UTF-8, because it may become the check's name and is
// put into error texts. "rules/naming.md" gives "naming".
std::optional<std::string> stem_text(const fs::path& path) {
  std::string stem = path.filename().stem().string();
  if (!base::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

// Cuts the text at each marker and drops the markers, so n markers give n + 1 pieces and the
// result always holds at least one. "---\na\n---\nb" gives "", "\na\n" and "\nb".
std::vector<std::string> split_markers(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (auto hit = text.find("---"); hit != std::string::npos; hit = text.find("---", at)) {
    pieces.push_back(text.substr(at, hit - at));
    at = hit + 3;
  }
  pieces.push_back(text.substr(at));
  return pieces;
}

// Blank lines and comments alone are no YAML document, which the reader would take as empty.
bool has_document(std::string_view text) {
  // The bound is <= so that an empty text still gets one pass. There end is 0, the line is empty,
  // and start becomes 1, which ends the loop.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const auto line = base::trim_whitespace(text.substr(start, end - start));
    if (!line.empty() && line.front() != '#') return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<ReviewCheck> parse_check_file(const fs::path& path) {
  const std::string shown = path.string();
  if (!path.has_parent_path()) return fail(fmt::format("check {}: invalid path", shown));
  if (!path.has_filename()) return fail(fmt::format("check {}: invalid filename", shown));
  auto read = skills::supporting_files::read_source_file(path.parent_path(), path.filename().string());
  if (!read) return std::unexpected(Error(read.error()).context(fmt::format("read check file: {}", shown)));

  const auto trimmed = base::trim_whitespace(*read);
  // The trimmed view points into *read, so the pointer difference is the number of leading blanks
  // to drop; trailing blanks stay for now. An all-blank file is handled apart, as an empty view
  // need not point into that buffer.
  std::string text = trimmed.empty() ? std::string() : read->substr(static_cast<std::size_t>(trimmed.data() - read->data()));
  if (!text.starts_with("---")) return fail(fmt::format("check {}: missing frontmatter (must start with ---)", shown));
  // Line ends become "\n" before the split, so the frontmatter and the instructions hold the same
  // text for either style of line end. A "\r" with no "\n" after it stays.
  for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1)) text.erase(at, 1);
  const auto pieces = split_markers(text);
  // The text starts with a marker, so pieces[0] is empty, pieces[1] is the frontmatter and
  // pieces[2] starts the body. Fewer than three pieces means that no second marker was found.
  if (pieces.size() < 3) return fail(fmt::format("check {}: missing closing --- in frontmatter", shown));

  const std::string invalid = fmt::format("check {}: invalid frontmatter YAML", shown);
  const auto front = base::trim_whitespace(pieces[1]);
  if (!has_document(front)) return std::unexpected(Error("no YAML document").context(invalid));
  auto meta = recipe::decode_check_frontmatter(front);
  if (!meta) return std::unexpected(std::move(meta.error()).context(invalid));

  std::string body = pieces[2];
  // Markers after the second belong to the prompt, for example as horizontal rules, so the split
  // is undone for them: "one\n", "\ntwo" becomes "one\n---\ntwo" again.
  for (std::size_t i = 3; i < pieces.size(); ++i) body += "---" + pieces[i];

  const auto stem = stem_text(path);
  if (!stem) return fail(fmt::format("check {}: invalid filename", shown));

  ReviewCheck check;
  check.name = meta->name && !meta->name->empty() ? *meta->name : *stem;
  check.path = path;
  check.instructions = std::string(base::trim_whitespace(body));
  check.description = std::move(meta->description);
  check.model = std::move(meta->model);
  check.tools = std::move(meta->tools);
  check.turn_limit = meta->turn_limit;
  check.default_severity = std::move(meta->severity_default);
  return check;
}

// Runs after parse_check_file, which accepts any name. A strict call needs the name to equal the
// file stem, while a lenient one takes it as it is. The scope is set last, so a refused check
// gives just the error.
Result<ReviewCheck> finish_check(ReviewCheck check, const std::string& scope, bool lenient) {
  if (!lenient) {
    const auto stem = stem_text(check.path);
    if (!stem) return fail(fmt::format("check {}: invalid filename", check.path.string()));
    if (check.name != *stem) {
      return fail(fmt::format("check {}: name '{}' must match filename '{}'", check.path.string(), check.name, *stem));
    }
  }
  check.scope = scope;
  return check;
}

}  // namespace tovan::review_checks
