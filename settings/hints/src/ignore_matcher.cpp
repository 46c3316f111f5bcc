/*
 * Decides by gitignore-style patterns whether a path is ignored. add_file feeds add_patterns,
 * which keeps the usable lines in the order they were added; a query makes its path relative to
 * the root, and decide then tries the patterns through glob_match. Queries work on the text of
 * paths alone: the file system is asked only for the canonical root, when the matcher is built,
 * and for the ignore files.
 */
#include "tovan/hints/ignore_matcher.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace tovan::hints {
namespace {

namespace fs = std::filesystem;

// Components of `path` below `base`, joined with "/"; none when it is not below it.
std::optional<std::string> relative_below(const fs::path& path, const fs::path& base) {
  // An empty base would count as a prefix of any path. canonical_root_ is empty when the root
  // could not be resolved, and must then match nothing.
  if (base.empty()) {
    return std::nullopt;
  }
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) {
      continue;  // a trailing separator of the base
    }
    // Whole components are compared, so "/r/ab" does not count as lying below "/r/a".
    if (p == path.end() || *p != *b) {
      return std::nullopt;
    }
  }
  std::string out;
  for (; p != path.end(); ++p) {
    if (p->empty() || *p == ".") {
      continue;
    }
    if (!out.empty()) {
      out += '/';
    }
    out += p->string();
  }
  return out;
}

// Matches one "[...]" class at pattern[pi] against `c`; gives the index after the class,
// or none when the class is not closed (the "[" is then a plain character).
std::optional<std::size_t> match_class(std::string_view p, std::size_t pi, char c, bool& matched) {
  std::size_t i = pi + 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool hit = false;
  bool first = true;
  // A "]" in first place is a member and not the end: "[]a]" matches "]" or "a".
  while (i < p.size() && (first || p[i] != ']')) {
    first = false;
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) {
      lo = p[++i];
    }
    ++i;
    char hi = lo;
    // A "-" right before the closing "]" is a plain member, so "[a-]" matches "a" or "-".
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      hi = p[i + 1];
      i += 2;
      if (hi == '\\' && i < p.size()) {
        hi = p[i++];
      }
    }
    // Compared as unsigned bytes, since plain char may be signed and would then sort bytes from
    // 0x80 up below the ASCII ones.
    if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(lo) &&
        static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
      hit = true;
    }
  }
  if (i >= p.size()) {
    return std::nullopt;
  }
  matched = hit != negate;
  return i + 1;
}

// Matches by backtracking, with the answer for each pair of pattern and text position kept in
// memo_ (-1 unknown, 0 no, 1 yes). A pair is worked out once, so patterns with many stars cost
// polynomial and not exponential time. The views must outlive the matcher.
class GlobMatcher {
public:
  GlobMatcher(std::string_view p, std::string_view s)
      : p_(p), s_(s), memo_((p.size() + 1) * (s.size() + 1), -1) {}

  bool match(std::size_t pi, std::size_t si) {
    auto& slot = memo_[pi * (s_.size() + 1) + si];
    if (slot < 0) {
      slot = run(pi, si) ? 1 : 0;
    }
    return slot == 1;
  }

private:
  bool run(std::size_t pi, std::size_t si) {
    while (pi < p_.size()) {
      char c = p_[pi];
      if (c == '*') {
        // Two stars span folders only as a whole component; in "a**b" they fall through to the
        // single-star case below.
        bool doubled = pi + 1 < p_.size() && p_[pi + 1] == '*';
        bool starts = pi == 0 || p_[pi - 1] == '/';
        bool ends = pi + 2 >= p_.size() || p_[pi + 2] == '/';
        if (doubled && starts && ends) {
          if (pi + 2 >= p_.size()) {
            return true;  // a trailing "**": everything below
          }
          // "**/": zero or more whole folders.
          for (std::size_t k = si;; ) {
            if (match(pi + 3, k)) {
              return true;
            }
            auto slash = s_.find('/', k);
            if (slash == std::string_view::npos) {
              return false;
            }
            k = slash + 1;
          }
        }
        std::size_t next = pi + 1;
        while (next < p_.size() && p_[next] == '*') {
          ++next;
        }
        // The star takes no character first, then one more each round, and gives up at a "/" or at
        // the end of the text.
        for (std::size_t k = si;; ++k) {
          if (match(next, k)) {
            return true;
          }
          if (k >= s_.size() || s_[k] == '/') {
            return false;
          }
        }
      }
      if (si >= s_.size()) {
        return false;
      }
      if (c == '?') {
        if (s_[si] == '/') {
          return false;
        }
        ++pi;
        ++si;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        if (auto after = match_class(p_, pi, s_[si], matched)) {
          if (!matched || s_[si] == '/') {
            return false;
          }
          pi = *after;
          ++si;
          continue;
        }
      }
      if (c == '\\' && pi + 1 < p_.size()) {
        c = p_[++pi];
      }
      if (c != s_[si]) {
        return false;
      }
      ++pi;
      ++si;
    }
    return si == s_.size();
  }

  std::string_view p_;
  std::string_view s_;
  std::vector<std::int8_t> memo_;
};

std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    // A space after a backslash is kept.
    std::size_t backslashes = 0;
    // An odd run of backslashes escapes the space; in an even run they escape each other, so the
    // space is trimmed.
    for (std::size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) {
      ++backslashes;
    }
    if (backslashes % 2 == 1) {
      break;
    }
    --end;
  }
  return line.substr(0, end);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) {
  return GlobMatcher(pattern, path).match(0, 0);
}

IgnoreMatcher::IgnoreMatcher(std::filesystem::path root) : root_(std::move(root)) {
  std::error_code ec;
  canonical_root_ = fs::canonical(root_, ec);
  if (ec) {
    canonical_root_.clear();
  }
}

bool IgnoreMatcher::add_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return false;
  }
  // Reached only after the whole file was read, so a read error leaves the patterns as they were.
  add_patterns(text);
  return true;
}

void IgnoreMatcher::add_patterns(std::string_view text) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The "\r" of a CRLF line goes first, or it would shield the spaces before it from trimming.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = trim_trailing_spaces(line);
    if (line.empty() || line[0] == '#') {
      continue;
    }
    Pattern pattern;
    if (line[0] == '!') {
      pattern.negated = true;
      line.remove_prefix(1);
    } else if (line.size() > 1 && line[0] == '\\' && (line[1] == '!' || line[1] == '#')) {
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/' && !(line.size() > 1 && line[line.size() - 2] == '\\')) {
      pattern.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) {
      continue;
    }
    // The trailing "/" is gone by now but a leading one is still there, and the order matters:
    // "build/" becomes the unanchored glob "build" and matches folders of that name at any depth,
    // while "/build" is anchored and matches at the root only.
    pattern.anchored = line.find('/') != std::string_view::npos;
    if (line[0] == '/') {
      line.remove_prefix(1);
    }
    if (line.empty()) {
      continue;
    }
    pattern.glob = std::string(line);
    patterns_.push_back(std::move(pattern));
  }
}

int IgnoreMatcher::decide(std::string_view relative, bool is_dir) const {
  auto slash = relative.rfind('/');
  std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // Going backwards makes the first hit the last matching pattern: after "*.md" and "!keep.md",
  // "keep.md" gives 0 and "a.md" gives 1.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) {
      continue;
    }
    if (glob_match(it->glob, it->anchored ? relative : name)) {
      return it->negated ? 0 : 1;
    }
  }
  return -1;
}

std::optional<std::string> IgnoreMatcher::relative_path(const std::filesystem::path& path) const {
  if (patterns_.empty()) {
    return std::nullopt;
  }
  std::optional<std::string> relative;
  if (path.is_relative()) {
    relative = relative_below(root_ / path, root_);
  } else {
    relative = relative_below(path, root_);
    if (!relative) {
      // Callers such as expand_file_references pass canonical paths, which do not start with root_
      // when root_ leads through a link.
      relative = relative_below(path, canonical_root_);
    }
  }
  if (!relative || relative->empty()) {
    return std::nullopt;
  }
  return relative;
}

bool IgnoreMatcher::is_ignored(const std::filesystem::path& path, bool is_dir) const {
  const auto relative = relative_path(path);
  if (!relative) {
    return false;
  }
  // A folder on the way that is ignored hides everything below it.
  for (std::size_t slash = relative->find('/'); slash != std::string::npos; slash = relative->find('/', slash + 1)) {
    // Each prefix is a folder, so is_dir is true: "build/" ignores "build/out.o" through its
    // prefix "build". A later "!out.o" cannot bring the file back, since the folder has already
    // decided.
    if (decide(std::string_view(*relative).substr(0, slash), true) == 1) {
      return true;
    }
  }
  return decide(*relative, is_dir) == 1;
}

bool IgnoreMatcher::entry_is_ignored(const std::filesystem::path& path, bool is_dir) const {
  const auto relative = relative_path(path);
  return relative && decide(*relative, is_dir) == 1;
}

}  // namespace tovan::hints
