/*
 * Turns tool and namespace names in any style into TypeScript identifiers, PascalCase for
 * namespaces and camelCase for functions. The text is cut into pieces at characters that are
 * neither letters nor digits, each piece is cut again where its case changes, and the words are
 * re-cased and joined without a separator. Splitting drops underscores, so one at either end of
 * the original is put back last.
 */
#include <tovan/code_mode/names.hpp>

#include <tovan/base/text.hpp>

#include <tovan/unicode/case_mapping.hpp>

#include <unicode/uchar.h>

#include <vector>

namespace tovan::code_mode {
namespace {

using Word = std::u32string;

enum class Case { none, lower, upper };

// ASCII needs no ICU: its only cased letters are A-Z and a-z.
Case case_of(char32_t c) {
  if (c < 0x80) {
    return c >= 'A' && c <= 'Z' ? Case::upper : c >= 'a' && c <= 'z' ? Case::lower : Case::none;
  }
  // Titlecase digraphs such as U+01C5 count as upper, so one that follows a lower-case letter
  // starts a new word.
  if (u_isupper(static_cast<UChar32>(c)) || u_istitle(static_cast<UChar32>(c))) {
    return Case::upper;
  }
  if (u_islower(static_cast<UChar32>(c))) {
    return Case::lower;
  }
  return Case::none;
}

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
}

// Cuts after a lower-case run and before the last capital of an upper-case run.
// "parseHTTPResponse" gives "parse" when H follows e, then "HTTP" when R is followed by e, and the
// rest is "Response".
void split_piece(const Word& piece, std::vector<Word>& words) {
  std::size_t start = 0;
  Case seen = Case::none;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char32_t c = piece[i];
    const Case own = case_of(c);
    const Case before = seen;
    // A digit or caseless letter takes on the case before it, so "v2Beta" splits into "v2" and
    // "Beta" while "v2beta" stays whole.
    const Case counted = own == Case::none ? before : own;
    const bool has_next = i + 1 < piece.size();
    const Case next = has_next ? case_of(piece[i + 1]) : Case::none;
    if (counted == Case::lower && next == Case::upper) {
      words.push_back(piece.substr(start, i + 1 - start));
      start = i + 1;
      seen = Case::none;
      continue;
    }
    if (before == Case::upper && own == Case::upper && next == Case::lower) {
      words.push_back(piece.substr(start, i - start));
      start = i;
      seen = Case::upper;
      continue;
    }
    seen = counted;
  }
  if (start < piece.size()) {
    words.push_back(piece.substr(start));
  }
}

std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> words;
  Word piece;
  std::size_t i = 0;
  while (i < text.size()) {
    // The call also moves i forward, which is why the loop has no increment.
    const char32_t c = base::next_code_point(text, i);
    if (is_word_char(c)) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      split_piece(piece, words);
      piece.clear();
    }
  }
  if (!piece.empty()) {
    split_piece(piece, words);
  }
  return words;
}

std::string to_utf8(const Word& word) {
  std::string out;
  for (char32_t c : word) {
    base::append_utf8(out, c);
  }
  return out;
}

std::string lower(const Word& word) { return unicode::to_lower(to_utf8(word)); }

std::string capitalised(const Word& word) {
  if (word.empty()) {
    return {};
  }
  return unicode::to_upper(to_utf8(word.substr(0, 1))) + lower(word.substr(1));
}

std::string restore_underscores(std::string_view original, std::string name) {
  // Checks the result as well, so a lone "_", which yields no words, comes back as "_" and not
  // "__".
  if (!original.empty() && original.front() == '_' && (name.empty() || name.front() != '_')) {
    name.insert(name.begin(), '_');
  }
  if (!original.empty() && original.back() == '_' && (name.empty() || name.back() != '_')) {
    name.push_back('_');
  }
  return name;
}

}  // namespace

std::string typescript_namespace_name(std::optional<std::string_view> ns) {
  if (!ns) {
    return "Tools";
  }
  std::string out;
  for (const Word& word : split_words(*ns)) {
    out += capitalised(word);
  }
  return restore_underscores(*ns, std::move(out));
}

std::string typescript_function_name(std::string_view name) {
  std::string out;
  bool first = true;
  for (const Word& word : split_words(name)) {
    out += first ? lower(word) : capitalised(word);
    first = false;
  }
  return restore_underscores(name, std::move(out));
}

}  // namespace tovan::code_mode
