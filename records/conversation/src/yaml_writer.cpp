// Writing JSON values as block-style YAML.

#include <algorithm>
#include <cmath>
#include <string>

#include "tovan/base/text.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/conversation/message_yaml.hpp"
#include "tovan/json/writer.hpp"
#include "yaml_scalars.hpp"

namespace tovan::conversation {
namespace {

// Writes a JSON value as block YAML, two spaces to a level. value_to_yaml sends a non-empty
// container to write_mapping and write_sequence, which call each other for nested containers and
// end each entry with a line feed; scalars are written without one, and their caller adds it.
// Strings pass through write_string, which picks the literal, plain, single-quoted or
// double-quoted style by content and YamlForm. The levels passed down must match the columns
// already written, since indentation alone carries the structure.
void indent(std::string& out, size_t n) { out.append(n, ' '); }

// Printable in a literal block: no control characters except tab and line feed, no
// carriage return, and valid UTF-8 (checked by the caller).
bool literal_safe(std::string_view s) {
  // Text on a single line gains nothing from a block and is left to the other styles.
  if (s.find('\n') == std::string_view::npos) {
    return false;
  }
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      return false;
    }
  }
  // U+0085, U+2028 and U+2029 are line breaks to some readers, and a BOM is dropped.
  if (s.find("\xC2\x85") != std::string_view::npos || s.find("\xE2\x80\xA8") != std::string_view::npos ||
      s.find("\xE2\x80\xA9") != std::string_view::npos || s.find("\xEF\xBB\xBF") != std::string_view::npos) {
    return false;
  }
  return true;
}

void write_double_quoted(std::string& out, std::string_view s) {
  out += '"';
  // This is the one style that takes invalid UTF-8, so bad sequences are replaced here;
  // write_string uses the other styles only for text that is already valid.
  const std::string valid = yaml::valid_utf8_or_replaced(s);
  for (size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static const char* hex = "0123456789ABCDEF";
          // Two hex digits, high half first: the byte 0x1B becomes \x1B.
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0x85) {
          out += "\\N";
          // Steps over the second byte of the character; the loop itself moves past the first.
          ++i;
        } else if (c == 0xE2 && i + 2 < valid.size() && static_cast<unsigned char>(valid[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(valid[i + 2]) == 0xA8 || static_cast<unsigned char>(valid[i + 2]) == 0xA9)) {
          out += static_cast<unsigned char>(valid[i + 2]) == 0xA8 ? "\\L" : "\\P";
          i += 2;
        } else if (c == 0xEF && valid.compare(i, 3, "\xEF\xBB\xBF") == 0) {
          out += "\\uFEFF";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Writes a block scalar two columns deeper than level. At level 1, a and b with a line feed after
// each give the header | and two lines indented by four spaces.
void write_literal(std::string& out, std::string_view s, size_t level) {
  // Chomping keeps the exact number of trailing line feeds; an indentation indicator is
  // needed when the first line starts with a space.
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') {
    ++trailing;
  }
  out += '|';
  if (!s.empty() && (s[0] == ' ' || s[0] == '\n')) {
    out += '2';
  }
  // No trailing line feed needs - to strip the one that ends the block, a single one is the
  // default, and more need + to be kept.
  out += trailing == 0 ? "-" : (trailing == 1 ? "" : "+");
  out += '\n';
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    if (end == std::string_view::npos) {
      end = s.size();
    }
    // Empty lines get no indentation, so they carry no trailing spaces.
    if (end > start) {
      indent(out, level * 2 + 2);
      out.append(s.substr(start, end - start));
    }
    out += '\n';
    start = end + 1;
  }
  if (trailing == 0) {
    // The last line carried no line feed of its own.
  }
  out.pop_back();  // the caller writes the line feed that ends this value
}

// Text that a reader would take for null, a boolean or a number.
bool reads_as_other_kind(std::string_view s) {
  // The optionals count as true when they hold a value, so the word false is caught as well as
  // true.
  return s.empty() || yaml::is_null_word(s) || yaml::bool_word(s) || yaml::parse_integer(s) || yaml::parse_float(s);
}

// Whether the syntax lets the text stand plain in a block, read back as text. Kinds are
// settled by the caller; this is only about indicators, comments and line structure.
bool plain_syntax_ok(std::string_view s) {
  if (s.empty() || !base::is_valid_utf8(s)) return false;
  static constexpr std::string_view first_forbidden = "-?:,[]{}#&*!|>'\"%@` \t";
  if (first_forbidden.find(s.front()) != std::string_view::npos || s.starts_with("...")) return false;
  if (s.back() == ' ' || s.back() == '\t' || s.back() == ':') return false;
  // A colon or # matters only next to white space, so a:b and a#b may stay plain. This is looser
  // than plain_safe, which refuses both.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos ||
      s.find(":\t") != std::string_view::npos || s.find("\t#") != std::string_view::npos) {
    return false;
  }
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return s.find("\xC2\x85") == std::string_view::npos && s.find("\xE2\x80\xA8") == std::string_view::npos &&
         s.find("\xE2\x80\xA9") == std::string_view::npos && s.find("\xEF\xBB\xBF") == std::string_view::npos;
}

void write_single_quoted(std::string& out, std::string_view s) {
  out += '\'';
  for (char c : s) {
    // Doubling the quote is the only escape this style has.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

// Single quotes cannot escape control characters, and a line break inside them would be folded on
// reading.
bool single_quotable(std::string_view s) {
  return base::is_valid_utf8(s) && std::none_of(s.begin(), s.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return c < 0x20 || c == 0x7F;
         });
}

// The literal style comes first in both forms. After that the editor form knows only plain and
// double-quoted, so the string 12 gets double quotes there and single quotes in the other form.
// level matters only to the literal style.
void write_string(std::string& out, std::string_view s, size_t level, bool allow_literal, YamlForm form) {
  if (allow_literal && base::is_valid_utf8(s) && literal_safe(s)) {
    write_literal(out, s, level);
  } else if (form == YamlForm::editor) {
    if (yaml::plain_safe(s)) {
      out.append(s);
    } else {
      write_double_quoted(out, s);
    }
  } else if (reads_as_other_kind(s) && single_quotable(s)) {
    write_single_quoted(out, s);
  } else if (!reads_as_other_kind(s) && plain_syntax_ok(s)) {
    out.append(s);
  } else {
    write_double_quoted(out, s);
  }
}

void write_scalar(std::string& out, const Json& v, size_t level, bool allow_literal, YamlForm form) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      // These words are the ones parse_float recognizes, so a non-finite number can be read back.
      if (std::isnan(d)) {
        out += ".nan";
      } else if (std::isinf(d)) {
        out += d > 0 ? ".inf" : "-.inf";
      } else {
        out += json::format_f64(d);
      }
      break;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), level, allow_literal, form); break;
    // Containers do not belong here; the callers write them before they reach this function.
    default: out += "null"; break;
  }
}

// Empty containers have no block notation and are written as {} or [] on the line of their key or
// dash.
bool is_block(const Json& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

void write_node(std::string& out, const Json& v, size_t level, YamlForm form);
void write_sequence(std::string& out, const Json& v, size_t level, YamlForm form);

// Writes the entries of a non-empty mapping; the first key goes where the cursor stands.
void write_mapping(std::string& out, const Json& v, size_t level, bool first_inline, YamlForm form) {
  bool first = true;
  for (const auto& [key, value] : v.items()) {
    // After a dash the cursor already stands at the column of the first key, so indenting again
    // would push it out of line with the keys that follow.
    if (!(first && first_inline)) {
      indent(out, level * 2);
    }
    first = false;
    // Keys never use the literal style, so a key with a line feed in it is double-quoted.
    write_string(out, key, level, false, form);
    out += ':';
    if (is_block(value)) {
      out += '\n';
      // A sequence's dashes stand at its key's column; a mapping is indented under it.
      if (value.is_array()) {
        write_sequence(out, value, level, form);
      } else {
        write_mapping(out, value, level + 1, false, form);
      }
    } else {
      out += ' ';
      if (value.is_object()) {
        out += "{}";
      } else if (value.is_array()) {
        out += "[]";
      } else {
        write_scalar(out, value, level, true, form);
      }
      out += '\n';
    }
  }
}

void write_sequence(std::string& out, const Json& v, size_t level, YamlForm form) {
  for (const auto& element : v) {
    indent(out, level * 2);
    out += "- ";
    if (element.is_object() && !element.empty()) {
      // The dash and its space take two columns, which is exactly one level. Keys a and b in one
      // element thus give - a: 1 and, below it, b: 2 indented by two spaces.
      write_mapping(out, element, level + 1, true, form);
    } else if (element.is_array() && !element.empty()) {
      // The inner dashes begin on the next line, one level deeper than the outer one.
      out += '\n';
      write_sequence(out, element, level + 1, form);
    } else {
      if (element.is_object()) {
        out += "{}";
      } else if (element.is_array()) {
        out += "[]";
      } else {
        write_scalar(out, element, level, true, form);
      }
      out += '\n';
    }
  }
}

// Expects a value for which is_block holds; anything that is not an object is treated as a
// sequence.
void write_node(std::string& out, const Json& v, size_t level, YamlForm form) {
  if (v.is_object()) {
    write_mapping(out, v, level, false, form);
  } else {
    write_sequence(out, v, level, form);
  }
}

}  // namespace

std::string value_to_yaml(const Json& value, YamlForm form) {
  if (!is_block(value)) {
    std::string out;
    if (value.is_object()) {
      out = "{}";
    } else if (value.is_array()) {
      out = "[]";
    } else {
      write_scalar(out, value, 0, true, form);
    }
    // Adds the line feed that scalars leave to their caller, so the result ends in one on this
    // path as on the block path.
    return out + "\n";
  }
  std::string out;
  write_node(out, value, 0, form);
  return out;
}

std::string messages_to_yaml(const std::vector<Message>& messages) {
  // A non-finite cost that arrives here as a float is written as .inf, -.inf or .nan, the words
  // that messages_from_yaml restores through its cost patches.
  return value_to_yaml(encode_messages(messages, FloatForm::ShortestKeepNonFinite), YamlForm::editor);
}

}  // namespace tovan::conversation
