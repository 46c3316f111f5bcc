/*
 * Turns a skill into the text handed back when it is loaded. Placeholders in the skill's body are
 * first located in one pass and then replaced by the call's arguments, whole or word by word. The
 * result is wrapped with a title, the description and, where there are any, the supporting files
 * with the names that load them. Failures come back as error text instead of a partly filled page.
 */
#include "tovan/skills/skill_render.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "tovan/base/command_line.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::skills {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// A hyphen may follow the first character, so "$file-name" is read as one name.
bool is_name_char(char c) { return is_name_start(c) || is_ascii_digit(c) || c == '-'; }
// Bytes of other scripts count as word characters, so "$ARGUMENTSé" is no boundary.
bool is_word_byte(char c) {
  return is_name_start(c) || is_ascii_digit(c) || static_cast<unsigned char>(c) >= 0x80;
}

enum class Kind { indexed, all, positional, named };

// Offsets cover begin up to but not including end. The value is a view into the scanned text,
// which must outlive the placeholder.
struct Placeholder {
  std::size_t begin;
  std::size_t end;
  Kind kind;
  std::string_view value;  // the digits or the name
};

// The placeholder starting at the '$' at `at`, alternatives tried in order.
std::optional<Placeholder> match_at(std::string_view s, std::size_t at) {
  constexpr std::string_view kArgs = "$ARGUMENTS";
  if (s.substr(at).starts_with(kArgs)) {
    const std::size_t after = at + kArgs.size();
    if (after < s.size() && s[after] == '[') {
      std::size_t j = after + 1;
      while (j < s.size() && is_ascii_digit(s[j])) ++j;
      if (j > after + 1 && j < s.size() && s[j] == ']') {
        return Placeholder{at, j + 1, Kind::indexed, s.substr(after + 1, j - after - 1)};
      }
    }
    // A bracket without digits and a closing "]" ends up here: "$ARGUMENTS[x]" is the whole
    // argument text followed by a literal "[x]". With a letter behind it, as in "$ARGUMENTSx", the
    // match falls through and becomes a name.
    if (after >= s.size() || !is_word_byte(s[after])) return Placeholder{at, after, Kind::all, {}};
  }
  std::size_t j = at + 1;
  while (j < s.size() && is_ascii_digit(s[j])) ++j;
  // Takes all the digits, so "$10" is the tenth word and not the first one followed by a zero.
  if (j > at + 1) return Placeholder{at, j, Kind::positional, s.substr(at + 1, j - at - 1)};
  if (j < s.size() && is_name_start(s[j])) {
    while (j < s.size() && is_name_char(s[j])) ++j;
    return Placeholder{at, j, Kind::named, s.substr(at + 1, j - at - 1)};
  }
  return std::nullopt;
}

std::vector<Placeholder> find_placeholders(std::string_view s) {
  std::vector<Placeholder> out;
  std::size_t i = 0;
  while ((i = s.find('$', i)) != std::string_view::npos) {
    if (auto p = match_at(s, i)) {
      out.push_back(*p);
      i = p->end;
    } else {
      // Moves on by one character only, so in "$$1" the second dollar sign still starts a
      // placeholder.
      ++i;
    }
  }
  return out;
}

// A number too large for 64 bits gives no index, and word_at then yields an empty string.
std::optional<std::uint64_t> to_index(std::string_view digits) {
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::string word_at(const std::vector<std::string>& words, std::optional<std::uint64_t> i) {
  return i && *i < words.size() ? words[static_cast<std::size_t>(*i)] : std::string();
}

std::string slashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

}  // namespace

// With the arguments "a b", the body "Run $1 on $2" becomes "Run a on b". Inserted text is not
// scanned again, so a "$1" inside an argument stays as it is.
std::expected<std::string, std::string> substitute_arguments(std::string_view body, std::string_view arguments,
                                                             const std::vector<std::string>& named) {
  const std::vector<Placeholder> found = find_placeholders(body);
  auto listed = [&](std::string_view name) {
    for (std::size_t k = 0; k < named.size(); ++k) {
      if (named[k] == name) return std::optional<std::size_t>(k);
    }
    return std::optional<std::size_t>();
  };
  bool applicable = false;
  // A name that the skill does not declare, such as "$HOME" in a shell example, does not count as
  // a use of the arguments. If nothing else is found, they are added at the end and never split
  // into words.
  for (const Placeholder& p : found) applicable = applicable || p.kind != Kind::named || listed(p.value);
  if (!applicable) return fmt::format("{}\n\nARGUMENTS: {}", body, arguments);

  TOVAN_TRY(auto words, base::split_command_line(arguments));
  std::string out;
  std::size_t copied = 0;
  for (const Placeholder& p : found) {
    out.append(body.substr(copied, p.begin - copied));
    copied = p.end;
    switch (p.kind) {
      case Kind::indexed: out += word_at(words, to_index(p.value)); break;
      case Kind::all: out.append(arguments); break;
      case Kind::positional: {
        auto n = to_index(p.value);
        // Positional numbers start at 1 while "$ARGUMENTS[0]" starts at 0, so "$1" and
        // "$ARGUMENTS[0]" give the same word. "$0" is replaced by nothing.
        if (n && *n > 0) out += word_at(words, *n - 1);
        break;
      }
      case Kind::named:
        if (auto k = listed(p.value)) {
          out += word_at(words, *k);
        } else {
          // An undeclared name is put back exactly as written.
          out.append(body.substr(p.begin, p.end - p.begin));
        }
        break;
    }
  }
  out.append(body.substr(copied));
  return out;
}

std::vector<std::string> named_arguments(const Source& skill) {
  std::vector<std::string> names;
  auto it = skill.properties.find("arguments");
  if (it == skill.properties.end() || !it->is_array()) return names;
  for (const auto& entry : *it) {
    // Skipped entries take no position: from "a", "" and "b", the name "b" stands for the second
    // word.
    if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) names.push_back(entry.get<std::string>());
  }
  return names;
}

std::expected<std::string, std::string> render_skill(const Source& skill, const std::optional<std::string>& arguments,
                                                     const config::Config& config) {
  std::string body = skill.content;
  // Without arguments the body keeps its placeholders unchanged, whereas an empty argument string
  // still goes through substitution.
  if (arguments) {
    TOVAN_TRY(auto substituted, substitute_arguments(skill.content, *arguments, named_arguments(skill)));
    body = std::move(substituted);
  }
  std::string docs_root(kDefaultDocsRoot);
  auto configured = config.get_param<std::string>("TOVAN_DOCS_ROOT");
  if (configured) {
    const std::string_view trimmed = base::trim_whitespace(*configured);
    if (!trimmed.empty()) docs_root = std::string(trimmed);
  } else if (configured.error().kind() != config::ConfigError::Kind::NotFound) {
    return std::unexpected(configured.error().message());
  }
  // The type is checked along with the name, so a skill on disk that uses this name keeps its text
  // unchanged.
  if (skill.name == "tovan-doc-guide" && skill.type == SourceType::builtinSkill) {
    constexpr std::string_view kPlaceholder = "{{TOVAN_DOCS_ROOT}}";
    // The search resumes behind the inserted text, so a docs root that contains the placeholder
    // itself cannot make the loop endless.
    for (std::size_t at = 0; (at = body.find(kPlaceholder, at)) != std::string::npos; at += docs_root.size()) {
      body.replace(at, kPlaceholder.size(), docs_root);
    }
  }
  const std::string title = fmt::format("{} ({})", skill.name, display_text(skill.type));
  std::string text = fmt::format("# Loaded Skill: {}\n\n{}\n\n## Content\n\n{}\n", title, skill.description, body);
  if (!skill.supporting_files.empty()) {
    text += fmt::format(
        "\n## Supporting Files\n\nSkill directory: {}\n\nRelative paths in this skill resolve from the skill "
        "directory. The shell tool runs in the session working directory, so use the resolved path below or `cd` "
        "into the skill directory before running supporting scripts.\n\n",
        skill.path);
    const std::filesystem::path dir(skill.path);
    for (const std::string& file : skill.supporting_files) {
      const std::filesystem::path relative = std::filesystem::path(file).lexically_relative(dir);
      if (relative.empty() || *relative.begin() == "..") continue;
      const std::string rel = slashes(base::to_valid_utf8(relative.native()));
      text += fmt::format("- {} → {} (load_skill(name: \"{}/{}\"))\n", rel, slashes(file), skill.name, rel);
    }
  }
  return text;
}

}  // namespace tovan::skills
