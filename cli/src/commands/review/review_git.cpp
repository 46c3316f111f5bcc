// The git queries of a review and the reading of git's path notation.
#include <fmt/format.h>

#include "review_parts.hpp"
#include "tovan/base/text.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::review {

namespace {

namespace fs = std::filesystem;

// Every git call refuses implicit bare repositories and never starts a file monitor, so a
// crafted working tree cannot make git run a program of its choosing.
os::SpawnOptions git_command(const fs::path& dir, std::vector<std::string> args) {
  os::SpawnOptions options;
  // The -c settings must stand before the subcommand. The callers put their own -c settings at the
  // front of `args`, followed by the subcommand.
  options.argv = {"git", "-c", "safe.bareRepository=explicit", "-c", "core.fsmonitor=false"};
  options.argv.insert(options.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  options.working_folder = dir;
  return options;
}

// The "--" makes git read what follows as paths, so a file named like a branch or starting with a
// dash is not mistaken for a revision or an option. Without pathspecs nothing is added and the
// query is not narrowed.
void add_pathspecs(std::vector<std::string>& args, const std::vector<std::string>& pathspecs) {
  if (pathspecs.empty()) return;
  args.emplace_back("--");
  args.insert(args.end(), pathspecs.begin(), pathspecs.end());
}

// Blank lines are dropped, but spaces at the edges of other lines stay, since they can be part of
// a file name.
std::vector<std::string> nonblank_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // A carriage return is removed only as part of a line ending: "a\r\nb\r" gives "a" and "b\r".
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (!base::trim_whitespace(line).empty()) out.emplace_back(line);
  }
  return out;
}

// Runs git to its end; a start failure is `name` over the system error, a failed exit
// `name: <stderr>`.
Result<std::string> run_git(const fs::path& dir, std::vector<std::string> args, const std::string& name) {
  auto out = os::run_process(git_command(dir, std::move(args)));
  if (!out) return std::unexpected(Error::with_causes(name, {out.error().display()}));
  // The stderr text may hold any bytes, so it is made valid UTF-8 before it enters the message.
  if (!out->status.success()) return fail(name + ": " + base::to_valid_utf8(out->stderr_text));
  return std::move(out->stdout_text);
}

Error utf8_error(const cli_definition::Utf8Error& e) { return Error(e.text()); }

}  // namespace

// Does not go through run_git, because each failure is reported under the same wrapper text with
// the actual cause beneath it.
Result<std::string> resolve_repo_root() {
  std::error_code ec;
  const auto here = fs::current_path(ec);
  auto out = os::run_process(git_command(here, {"rev-parse", "--show-toplevel"}));
  const std::string wrapper = "not inside a git repository";
  if (!out) return std::unexpected(Error::with_causes(wrapper, {"failed to invoke git", out.error().display()}));
  if (!out->status.success()) {
    return std::unexpected(Error::with_causes(
        wrapper, {"git rev-parse --show-toplevel failed: " + base::to_valid_utf8(out->stderr_text)}));
  }
  if (auto bad = cli_definition::find_utf8_error(out->stdout_text)) return std::unexpected(Error::with_causes(wrapper, {bad->text()}));
  return std::string(base::trim_whitespace(out->stdout_text));
}

Result<std::vector<std::string>> changed_paths(const std::string& root, const std::optional<std::string>& range,
                                               const std::vector<std::string>& files) {
  // Without a range, HEAD compares the working tree with the last commit, staged and unstaged
  // changes alike. With quotePath off git prints non-ASCII names as raw bytes and not as octal
  // escapes, hence the UTF-8 test on the output.
  std::vector<std::string> args{"-c", "core.quotePath=off", "diff", "--name-only", range.value_or("HEAD")};
  add_pathspecs(args, files);
  TOVAN_TRY(auto out, run_git(root, std::move(args), "git diff --name-only failed"));
  if (auto bad = cli_definition::find_utf8_error(out)) return std::unexpected(utf8_error(*bad));
  return nonblank_lines(out);
}

Result<std::string> collect_diff(const std::string& root, const std::optional<std::string>& range,
                                 const std::vector<std::string>& files) {
  std::vector<std::string> args{"-c", "core.quotePath=off", "diff", range.value_or("HEAD")};
  add_pathspecs(args, files);
  auto out = run_git(root, std::move(args), "git diff failed");
  TOVAN_TRY_VOID(out);
  // Bytes that are not UTF-8 fail the query with an error of its own for the diff; they are not
  // replaced, so the reviewed text is the text git printed.
  if (auto bad = cli_definition::find_utf8_error(*out)) return std::unexpected(cli_definition::git_diff_non_utf8_error(*bad));
  return out;
}

Result<std::vector<std::string>> list_untracked_files(const fs::path& dir, const std::vector<std::string>& pathspecs) {
  // The option --exclude-standard leaves out ignored files, which keeps things such as build
  // output from being reviewed as new files.
  std::vector<std::string> args{"-c", "core.quotePath=off", "ls-files", "--others", "--exclude-standard"};
  add_pathspecs(args, pathspecs);
  TOVAN_TRY(auto out, run_git(dir, std::move(args), "git ls-files failed"));
  if (auto bad = cli_definition::find_utf8_error(out)) return std::unexpected(utf8_error(*bad));
  return nonblank_lines(out);
}

Result<std::string> diff_stat(const fs::path& dir, const std::optional<std::string>& range,
                              const std::vector<std::string>& pathspecs) {
  std::vector<std::string> args{"-c", "core.quotePath=off", "diff", "--stat", range.value_or("HEAD")};
  add_pathspecs(args, pathspecs);
  auto out = run_git(dir, std::move(args), "git diff --stat failed");
  TOVAN_TRY_VOID(out);
  if (auto bad = cli_definition::find_utf8_error(*out)) return std::unexpected(cli_definition::git_diff_stat_non_utf8_error(*bad));
  return out;
}

// Decodes one quoted path at the start of the text and returns it with whatever follows the
// closing quote, so that header_path can go on to the second path. A missing opening or closing
// quote, an unknown escape, or a result that is not UTF-8 gives nullopt.
std::optional<std::pair<std::string, std::string>> unquote_git_path(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string path;
  std::size_t i = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Checked only once the path is complete, because one character can be spread over several
      // escapes: \303\251 is two bytes that together form one letter.
      if (!base::is_valid_utf8(path)) return std::nullopt;
      return std::pair{std::move(path), std::string(text.substr(i + 1))};
    }
    if (c != '\\') {
      path += c;
      ++i;
      continue;
    }
    // A backslash as the last character has nothing to escape, and reading on would leave the
    // text.
    if (i + 1 >= text.size()) return std::nullopt;
    const char e = text[i + 1];
    const auto octal = [](char d) { return d >= '0' && d <= '7'; };
    switch (e) {
      case '"': path += '"'; break;
      case '\\': path += '\\'; break;
      case 'a': path += '\a'; break;
      case 'b': path += '\b'; break;
      case 'f': path += '\f'; break;
      case 'n': path += '\n'; break;
      case 'r': path += '\r'; break;
      case 't': path += '\t'; break;
      case 'v': path += '\v'; break;
      default:
        // An octal escape needs three digits, and the bounds test has to come before the last two
        // are read.
        if (!octal(e) || i + 3 >= text.size() || !octal(text[i + 2]) || !octal(text[i + 3])) return std::nullopt;
        // For \303 this is 3 * 64 + 0 * 8 + 3 = 195, the byte 0xC3. The mask keeps values above
        // 255 within one byte.
        path += static_cast<char>(((e - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')) & 0xFF);
        i += 4;
        // Four characters are already consumed, so the step of two after the switch must be
        // skipped.
        continue;
    }
    i += 2;
  }
  return std::nullopt;
}

// Takes off one prefix at most, so "a/b/x" gives "b/x". nullopt tells the caller that there was
// none, and header_path then tries the other side.
std::optional<std::string> strip_side_prefix(std::string_view text) {
  if (text.starts_with("a/") || text.starts_with("b/")) return std::string(text.substr(2));
  return std::nullopt;
}

// Makes the paths relative to `dir` and drops those outside it. With root /repo and dir /repo/src,
// "src/a.cpp" becomes "a.cpp" and "doc/b.md" is left out. If `dir` is the root or does not lie
// below it, the list comes back unchanged.
std::vector<std::string> scope_paths_to_dir(const fs::path& root, const fs::path& dir,
                                            const std::vector<std::string>& paths) {
  if (dir == root) return paths;
  auto r = root.begin();
  auto d = dir.begin();
  // Compares whole path components, so /repo2 does not count as lying below /repo.
  for (; r != root.end(); ++r, ++d) {
    if (d == dir.end() || *r != *d) return paths;
  }
  fs::path below;
  for (; d != dir.end(); ++d) below /= *d;
  std::string prefix = base::to_valid_utf8(below.generic_string());
  std::replace(prefix.begin(), prefix.end(), '\\', '/');
  while (prefix.ends_with('/')) prefix.pop_back();
  // Empty when `dir` differs from the root only by a trailing slash, which means the same folder.
  if (prefix.empty()) return paths;
  // The slash keeps the prefix "src" from also matching "srcgen/x.cpp".
  prefix += '/';
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (p.starts_with(prefix)) out.push_back(p.substr(prefix.size()));
  }
  return out;
}

}  // namespace tovan::cli::commands::review
