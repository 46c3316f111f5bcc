/*
 * Sorts tool calls into kinds, pulls strings and file paths out of their JSON arguments, and words
 * the messages for a call that a policy hook denied or could not judge. The functions keep no
 * state and work only on what they are given. touched_paths relies on shell_words to split a
 * command line and takes nothing from the command when that split fails. Missing or non-object
 * arguments give an empty result, not an error.
 */
#include "tovan/agent/tool_hooks.hpp"

#include <fmt/format.h>

namespace tovan::agent {

ToolKind tool_kind(std::string_view tool_name) {
  // Only the part after the last "__" counts, so "dev__shell" is compared as "shell". The match is
  // exact and case-sensitive: "Shell" or "run_tests" ends as Other.
  auto cut = tool_name.rfind("__");
  std::string_view last = cut == std::string_view::npos ? tool_name : tool_name.substr(cut + 2);
  for (auto word : {"run", "bash", "exec", "shell"}) {
    if (last == word) return ToolKind::Shell;
  }
  for (auto word : {"cat", "read", "view", "read_file"}) {
    if (last == word) return ToolKind::Read;
  }
  for (auto word : {"edit", "write", "patch", "edit_file", "write_file"}) {
    if (last == word) return ToolKind::Edit;
  }
  return ToolKind::Other;
}

std::optional<std::string> first_string_argument(const std::optional<conversation::Json>& arguments,
                                                 std::initializer_list<std::string_view> keys) {
  if (!arguments || !arguments->is_object()) {
    return std::nullopt;
  }
  // Keys are tried in the caller's order. One that holds an empty string or a non-string is passed
  // over, so a later key can still supply the value.
  for (auto key : keys) {
    auto it = arguments->find(std::string(key));
    if (it != arguments->end() && it->is_string() && !it->get<std::string>().empty()) {
      return it->get<std::string>();
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> shell_words(std::string_view s) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty so that a quoted empty argument survives: a '' b gives three
  // words, the middle one empty.
  bool in_word = false;
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) {
        words.push_back(std::move(word));
        word.clear();
        in_word = false;
      }
      ++i;
    } else if (c == '#' && !in_word) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '\\') {
      if (i + 1 >= s.size()) {
        word += '\\';
        in_word = true;
        ++i;
      } else if (s[i + 1] == '\n') {
        // A backslash before a newline joins the two lines: it adds nothing and does not end the
        // current word.
        i += 2;
      } else {
        word += s[i + 1];
        in_word = true;
        i += 2;
      }
    } else if (c == '\'') {
      auto end = s.find('\'', i + 1);
      // An unclosed quote fails the whole line; the words found so far are not returned.
      if (end == std::string_view::npos) return std::nullopt;
      word.append(s.substr(i + 1, end - i - 1));
      in_word = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        if (s[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        if (s[i] == '\\') {
          if (i + 1 >= s.size()) return std::nullopt;
          char n = s[i + 1];
          // Inside double quotes a backslash escapes only these four and the newline. Before other
          // characters it stays, so a backslash followed by n keeps both characters.
          if (n == '$' || n == '`' || n == '"' || n == '\\') {
            word += n;
          } else if (n != '\n') {
            word += '\\';
            word += n;
          }
          i += 2;
          continue;
        }
        word += s[i++];
      }
      if (!closed) return std::nullopt;
      in_word = true;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::vector<std::filesystem::path> touched_paths(const std::optional<conversation::Json>& arguments,
                                                 const std::filesystem::path& working_dir) {
  std::vector<std::filesystem::path> out;
  if (!arguments || !arguments->is_object()) {
    return out;
  }
  auto resolve = [&](const std::string& text) {
    std::filesystem::path p(text);
    out.push_back(p.is_absolute() ? p : working_dir / p);
  };
  if (auto it = arguments->find("path"); it != arguments->end() && it->is_string()) {
    resolve(it->get<std::string>());
  }
  if (auto it = arguments->find("command"); it != arguments->end() && it->is_string()) {
    if (auto words = shell_words(it->get<std::string>())) {
      for (const auto& w : *words) {
        // Words are picked by shape alone. With working_dir /w, "cat -n notes.txt Makefile" yields
        // /w/notes.txt: -n starts with a dash, and cat and Makefile contain no dot.
        if (!w.empty() && w[0] != '-' && (w.find('.') != std::string::npos || w.find('\\') != std::string::npos)) {
          resolve(w);
        }
      }
    }
  }
  return out;
}

std::string policy_denial_text(std::string_view hook, std::string_view reason) {
  return fmt::format(
      "Tool call denied by policy hook `{}`: {}. Do not retry; this is a policy denial, not a transient failure.",
      hook, reason);
}

std::string hook_failure_denial_text(std::string_view hook, std::string_view reason) {
  return fmt::format(
      "Tool call blocked because policy hook `{}` could not complete: {}. That hook is configured to block on "
      "failure.",
      hook, reason);
}

}  // namespace tovan::agent
