/*
 * Matches tool names as a model writes them against the tools on offer, and detects text or JSON
 * naming a code-running tool that matches none of them. Resolving a name yields an offered tool,
 * while reducing it to a key yields plain lower-case text; the missing-tool checks combine the
 * two. The text check splits words, the JSON check walks values, and the embedded check alternates
 * between both along a mixed string. The lenient parser stands apart and repairs bad escapes.
 * Nothing is kept between calls.
 */
#include <algorithm>

#include "tovan/base/text.hpp"
#include "tovan/json/string_scan.hpp"
#include "tovan/toolshim/extraction.hpp"

namespace tovan::toolshim {

namespace {

std::string_view before_first(std::string_view s, char c) {
  const auto p = s.find(c);
  return p == std::string_view::npos ? s : s.substr(0, p);
}

std::string_view after_last(std::string_view s, char c) {
  const auto p = s.rfind(c);
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

std::string_view strip_functions(std::string_view s) {
  if (s.starts_with("functions.")) s.remove_prefix(10);
  return s;
}

bool is_code_tool_key(const std::string& key) { return key == "execute_code" || key == "execute"; }

bool names_missing_code_tool(std::string_view piece, const Tools& tools) {
  // The key alone is not enough: with code__execute_code on offer, "execute_code" resolves to it
  // and so is not missing.
  return is_code_tool_key(tool_name_key(piece)) && !resolve_tool_name(piece, tools);
}

}  // namespace

// Builds guesses from the name as written down to its last dotted part, then tries exact matches
// for all of them before suffix matches. For "functions.shell:0" the guesses are the full text,
// "functions.shell" and "shell".
std::optional<std::string> resolve_tool_name(std::string_view written, const Tools& tools) {
  std::vector<std::string> candidates;
  auto add = [&](std::string c) {
    if (candidates.empty() || candidates.back() != c) candidates.push_back(std::move(c));
  };
  const std::string_view c1 = base::trim_whitespace(written);
  const std::string_view c2 = base::trim_whitespace(before_first(c1, ':'));
  const std::string_view c3 = base::trim_whitespace(strip_functions(c2));
  std::string c4;
  for (char ch : c3) {
    if (ch == '.') {
      c4 += "__";
    } else {
      c4 += ch;
    }
  }
  add(std::string(c1));
  add(std::string(c2));
  add(std::string(c3));
  add(std::move(c4));
  add(std::string(base::trim_whitespace(after_last(c3, '.'))));
  for (const auto& c : candidates) {
    for (const auto& t : tools) {
      if (t.name == c) return c;
    }
  }
  for (const auto& c : candidates) {
    const std::string suffix = "__" + c;
    // Only a single fitting tool is accepted: "read" against a__read and b__read has two hits, so
    // the next guess is tried. Sorting puts equal names side by side, as std::unique needs, and a
    // tool listed twice then counts once.
    std::vector<std::string> hits;
    for (const auto& t : tools) {
      if (t.name.ends_with(suffix)) hits.push_back(t.name);
    }
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    if (hits.size() == 1) return hits.front();
  }
  return std::nullopt;
}

std::string tool_name_key(std::string_view name) {
  std::string_view s = base::trim_whitespace(name);
  s = base::trim_whitespace(before_first(s, ':'));
  s = base::trim_whitespace(strip_functions(s));
  s = base::trim_whitespace(after_last(s, '.'));
  auto keep = [](char c) {
    // std::isalnum is undefined for negative values other than EOF, so the char is made unsigned
    // first.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || c == '_';
  };
  while (!s.empty() && !keep(s.front())) s.remove_prefix(1);
  while (!s.empty() && !keep(s.back())) s.remove_suffix(1);
  return base::ascii_lower(s);
}

bool text_names_missing_code_tool(std::string_view t, const Tools& tools) {
  for (auto word : base::split_whitespace(t)) {
    std::size_t start = 0;
    // Runs one step past the last character so the final piece is checked too. Without the split,
    // "tool:execute" would be reduced to "tool", as the name functions drop everything from the
    // first colon on.
    for (std::size_t i = 0; i <= word.size(); ++i) {
      if (i == word.size() || word[i] == ':') {
        if (names_missing_code_tool(word.substr(start, i - start), tools)) return true;
        start = i + 1;
      }
    }
  }
  return false;
}

// Tests the "name" string of an object, then descends into nested objects and arrays. Strings
// under other keys are ignored.
bool json_names_missing_code_tool(const Json& value, const Tools& tools) {
  if (value.is_object()) {
    if (auto it = value.find("name"); it != value.end() && it->is_string() &&
                                      text_names_missing_code_tool(it->get_ref<const std::string&>(), tools)) {
      return true;
    }
    for (const auto& [k, v] : value.items()) {
      if (json_names_missing_code_tool(v, tools)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& v : value) {
      if (json_names_missing_code_tool(v, tools)) return true;
    }
  }
  return false;
}

bool json_text_names_missing_code_tool(std::string_view t, const Tools& tools) {
  auto v = provider::parse_strict(t);
  return v && json_names_missing_code_tool(*v, tools);
}

namespace {

bool json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON value that starts at `pos`, when one reads there.
std::optional<std::size_t> read_value(std::string_view s, std::size_t pos, Json& out) {
  // An `end` still equal to `pos` means no end was found. The caller must pass a `pos` inside `s`.
  std::size_t end = pos;
  const char c = s[pos];
  if (c == '{' || c == '[') {
    // One depth counts both kinds of bracket, so "[}" looks balanced here; the strict parse below
    // rejects it.
    int depth = 0;
    json::StringScan scan;
    for (std::size_t i = pos; i < s.size(); ++i) {
      const char ch = s[i];
      if (!scan.outside(ch)) continue;
      if (ch == '{' || ch == '[') ++depth;
      else if (ch == '}' || ch == ']') {
        if (--depth == 0) {
          end = i + 1;
          break;
        }
      }
    }
    if (end == pos) return std::nullopt;
  } else if (c == '"') {
    bool escape = false;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
      if (escape) escape = false;
      else if (s[i] == '\\') escape = true;
      else if (s[i] == '"') {
        end = i + 1;
        break;
      }
    }
    if (end == pos) return std::nullopt;
  } else {
    end = pos;
    while (end < s.size() && !json_ws(s[end]) && std::string_view("\",:[]{}").find(s[end]) == std::string_view::npos) {
      ++end;
    }
    if (end == pos) return std::nullopt;
  }
  auto v = provider::parse_strict(s.substr(pos, end - pos));
  if (!v) return std::nullopt;
  out = std::move(*v);
  return end;
}

}  // namespace

bool embedded_json_names_missing_code_tool(std::string_view t, const Tools& tools) {
  const std::string_view s = base::trim_whitespace(t);
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && json_ws(s[pos])) ++pos;
    if (pos >= s.size()) return false;
    Json value;
    if (auto end = read_value(s, pos, value)) {
      if (json_names_missing_code_tool(value, tools)) return true;
      pos = *end;
      continue;
    }
    // On a brace that opens no readable value the search starts one further on; otherwise it would
    // find the same brace and the loop would never advance.
    const std::size_t next = s.find('{', s[pos] == '{' ? pos + 1 : pos);
    if (text_names_missing_code_tool(s.substr(pos, next == std::string_view::npos ? s.npos : next - pos), tools)) {
      return true;
    }
    if (next == std::string_view::npos) return false;
    pos = next;
  }
  return false;
}

// Valid input comes straight from the strict parse. Otherwise a backslash in a string that starts
// no JSON escape is doubled, so "a\d" becomes "a\\d", and the text is parsed again; a remaining
// error describes the repaired text.
std::expected<Json, std::string> parse_json_lenient(std::string_view t) {
  if (auto v = provider::parse_strict(t)) return *v;
  std::string fixed;
  fixed.reserve(t.size() + 8);
  bool in_string = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      fixed += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      fixed += c;
    } else if (c == '\\') {
      if (i + 1 >= t.size()) {
        fixed += "\\\\";
      } else {
        const char n = t[i + 1];
        if (std::string_view("\"/\\bfnrtu").find(n) != std::string_view::npos) {
          fixed += c;
          fixed += n;
        } else {
          fixed += "\\\\";
          fixed += n;
        }
        // The character after the backslash is consumed here, so an escaped quote does not end the
        // string.
        ++i;
      }
    } else {
      fixed += c;
    }
  }
  std::string error;
  if (auto v = provider::parse_strict(fixed, &error)) return *v;
  return std::unexpected(error);
}

}  // namespace tovan::toolshim
