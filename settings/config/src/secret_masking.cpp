/*
 * Hides the values of listed keys in YAML text and copies the other lines through unchanged. It
 * works line by line instead of parsing the document: the text is cut into lines, each line is
 * searched for a key, and the value of a listed key is replaced by its masked form. A value on the
 * key's own line is masked in place, while one that spans the following lines collapses into a
 * single quoted string.
 */
#include "tovan/config/secret_masking.hpp"

#include <optional>
#include <vector>

#include "tovan/base/text.hpp"

namespace tovan::config {

namespace {

struct Line {
  std::string_view body;  // without its line end
  std::string_view end;   // "\n", "\r\n" or nothing
};

// Joining each body with its end gives back the input exactly. A last line without a newline has
// an empty end, and a `\r` there stays in the body.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view body = nl == std::string_view::npos ? text : text.substr(0, nl);
    std::string_view end = nl == std::string_view::npos ? std::string_view() : text.substr(nl, 1);
    if (!body.empty() && body.back() == '\r' && !end.empty()) {
      body.remove_suffix(1);
      // Steps back one character to take in the `\r`, so that the end covers both characters.
      end = text.substr(nl - 1, 2);
    }
    lines.push_back({body, end});
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return lines;
}

// Counts spaces only, since YAML does not allow tabs as indentation.
std::size_t indent_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// A key written at `at`: its text and the position just after its ':'; nothing when the
// line holds no "key:" there.
std::optional<std::pair<std::string, std::size_t>> key_at(std::string_view line, std::size_t at) {
  if (at >= line.size()) return std::nullopt;
  const char first = line[at];
  std::string key;
  std::size_t i = at;
  if (first == '"' || first == '\'') {
    for (i = at + 1; i < line.size(); ++i) {
      if (line[i] == first) {
        // A doubled single quote is an escaped one: `'it''s':` holds the key `it's`.
        if (first == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
          key += '\'';
          ++i;
          continue;
        }
        break;
      }
      // Steps over the backslash so that an escaped quote does not end the key.
      if (first == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
      key += line[i];
    }
    if (i >= line.size()) return std::nullopt;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Quoted text with no colon after it is a plain value, not a key.
    if (i >= line.size() || line[i] != ':') return std::nullopt;
  } else {
    if (first == '#' || first == '-' || first == '{' || first == '[') return std::nullopt;
    for (; i < line.size(); ++i) {
      // A colon ends the key only before a blank or at the end of the line, so `a:b: c` has the
      // key `a:b`.
      if (line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) break;
      // A `#` after a blank starts a comment, so a colon further on does not make a key.
      if (line[i] == '#' && i > at && (line[i - 1] == ' ' || line[i - 1] == '\t')) return std::nullopt;
    }
    if (i >= line.size()) return std::nullopt;
    key = std::string(line.substr(at, i - at));
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
  }
  return std::pair{std::move(key), i + 1};
}

// The text written back between the quotes it came in.
std::string quoted(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (quote == '\'' && c == '\'') out += '\'';
    if (quote == '"' && (c == '"' || c == '\\')) out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

// The masked value in a form that reads back as text: "***" alone would be an alias.
std::string plain_or_quoted(const std::string& masked) {
  return masked.starts_with('*') ? quoted(masked, '"') : masked;
}

}  // namespace

// Counts characters, not bytes. Fewer than eight give only `***`; from eight on the first four are
// shown, so `abcdefg` becomes `***` and `abcdefgh` becomes `abcd...`.
std::string mask_secret(std::string_view value) {
  std::size_t count = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < value.size();) {
    (void)base::next_code_point(value, i);
    // `i` has already moved past the fourth character, so `cut` falls on a character boundary.
    if (++count == 4) cut = i;
  }
  if (count < 8) return "***";
  return std::string(value.substr(0, cut)) + "...";
}

std::string mask_secret_values(std::string_view yaml_text, const std::set<std::string>& secret_keys) {
  const auto lines = split_lines(yaml_text);
  std::string out;
  out.reserve(yaml_text.size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const auto [line, end] = lines[n];
    // The key may follow list dashes: "- KEY: value".
    std::size_t at = indent_of(line);
    while (at + 1 < line.size() && line[at] == '-' && line[at + 1] == ' ') at = indent_of(line.substr(at + 2)) + at + 2;
    // `at` is past the indentation and any list dashes: for `  - KEY: v` it is 4.
    auto key = key_at(line, at);
    if (!key || !secret_keys.contains(key->first)) {
      out.append(line);
      out.append(end);
      continue;
    }
    std::size_t v = key->second;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    // `head` is the indentation, dashes, key, colon and blanks as written, so the layout of the
    // line survives.
    const std::string_view head = line.substr(0, v);
    const std::string_view rest = line.substr(v);

    // With nothing, a comment or a block marker after the colon, there is no value on this line.
    if (rest.empty() || rest.front() == '#' || rest.front() == '|' || rest.front() == '>') {
      // The value, if any, is on the following lines indented deeper than the key.
      const std::size_t key_indent = indent_of(line);
      std::size_t last = n;
      std::string value;
      for (std::size_t m = n + 1; m < lines.size(); ++m) {
        // Blank lines neither end the value nor move `last`, so those trailing after it are copied
        // through later as ordinary lines.
        if (blank(lines[m].body)) continue;
        if (indent_of(lines[m].body) <= key_indent) break;
        last = m;
      }
      for (std::size_t m = n + 1; m <= last; ++m) {
        const auto body = lines[m].body;
        if (!value.empty()) value += '\n';
        // Indentation is stripped so that it neither counts towards the length nor takes up the
        // four characters shown.
        value += body.substr(std::min(body.size(), indent_of(body)));
      }
      const bool block = !rest.empty() && (rest.front() == '|' || rest.front() == '>');
      std::size_t first = n + 1;
      while (first <= last && blank(lines[first].body)) ++first;
      // Block text is ruled out first because a line such as `a: b` inside it is plain text and
      // not a nested key.
      const bool nested = !block && last > n && key_at(lines[first].body, indent_of(lines[first].body)).has_value();
      if (last == n || nested) {
        // Nothing to mask here, or a mapping whose own keys are looked at line by line.
        out.append(line);
        out.append(end);
        continue;
      }
      // Copies up to the colon only; the block marker or comment after it is dropped, since the
      // value now stands on this line.
      out.append(head.substr(0, key->second));
      out += ' ';
      out += quoted(mask_secret(value), '"');
      // Takes the line end of the last line replaced, so text that had no final newline still has
      // none.
      out.append(lines[last].end);
      // The loop's own increment then moves on to the first line after the value.
      n = last;
      continue;
    }

    std::string value;
    std::string_view after;
    const char quote = rest.front();
    if (quote == '"' || quote == '\'') {
      std::size_t i = 1;
      for (; i < rest.size(); ++i) {
        if (rest[i] == quote) {
          if (quote == '\'' && i + 1 < rest.size() && rest[i + 1] == '\'') {
            value += '\'';
            ++i;
            continue;
          }
          break;
        }
        if (quote == '"' && rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      after = i < rest.size() ? rest.substr(i + 1) : std::string_view();
      out.append(head);
      // Uses the quote style of the source, so the text after the closing quote can follow
      // unchanged.
      out += quoted(mask_secret(value), quote);
      out.append(after);
    } else {
      std::size_t stop = rest.size();
      for (std::size_t i = 1; i < rest.size(); ++i) {
        // Only a `#` after a blank starts a comment; in `ab#cd` it belongs to the value.
        if (rest[i] == '#' && (rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
          stop = i;
          break;
        }
      }
      // The blanks before a comment are not part of the value and are written back: `KEY: abcdefgh
      // # x` becomes `KEY: abcd...  # x`.
      std::size_t trimmed = stop;
      while (trimmed > 0 && (rest[trimmed - 1] == ' ' || rest[trimmed - 1] == '\t')) --trimmed;
      out.append(head);
      out += plain_or_quoted(mask_secret(rest.substr(0, trimmed)));
      out.append(rest.substr(trimmed));
    }
    out.append(end);
  }
  return out;
}

}  // namespace tovan::config
