/*
 * Checks agent names, derives file stems from them and turns the text of an agent's Markdown file
 * into a skills::Source. Loading runs in one direction: load_agent_source reads the file,
 * agent_source_from_text splits it through parse_agent_frontmatter, and the front matter's fields
 * and the body move into the result. A file that cannot be read is an internal failure; one whose
 * front matter is missing or malformed is invalid input. No state is kept between calls.
 */
#include "tovan/sources/agent_files.hpp"

#include <fmt/format.h>

#include <tovan/base/text.hpp>

#include "tovan/base/try.hpp"

namespace tovan::sources {

namespace {

// Counts characters by leaving out UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
// counts as 1.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

}  // namespace

SourceResult<void> validate_agent_name(std::string_view name) {
  const std::string_view trimmed = base::trim_whitespace(name);
  if (trimmed.empty()) return std::unexpected(invalid_input("Agent name must not be empty"));
  // The limit applies to the trimmed name, while the message quotes the name as given.
  if (char_count(trimmed) > 80) {
    return std::unexpected(
        invalid_input(fmt::format("Invalid agent name \"{}\". Names must be at most 80 characters.", name)));
  }
  if (trimmed.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected(
        invalid_input(fmt::format("Invalid agent name \"{}\". Names must not contain path separators.", name)));
  }
  return {};
}

// Turns a free-form name into a file stem of lowercase ASCII letters, digits and single hyphens:
// "My Agent (v2)!" becomes "my-agent-v2".
std::string agent_file_stem(std::string_view name) {
  // Lower-cased by Unicode first: the Kelvin sign becomes a plain k.
  const std::string lowered = base::unicode_lower(name);
  std::string out;
  for (std::size_t i = 0; i < lowered.size();) {
    const unsigned char c = static_cast<unsigned char>(lowered[i]);
    // A non-ASCII character is one hyphen, however many bytes it takes.
    char mapped = '-';
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) mapped = static_cast<char>(c);
      ++i;
    } else {
      (void)base::next_code_point(lowered, i);
    }
    // Leading hyphens go and runs collapse.
    if (mapped != '-' || (!out.empty() && out.back() != '-')) out.push_back(mapped);
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // The stem is pure ASCII by now, so a cut by bytes splits no character. The cut can land just
  // after a hyphen, hence the second trim.
  if (out.size() > 64) out.resize(64);
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A name without an ASCII letter or digit, such as "***", leaves nothing, and the file still
  // needs a stem.
  return out.empty() ? std::string("agent") : out;
}

SourceResult<std::pair<MarkdownSourceFrontmatter, std::string>> parse_agent_frontmatter(std::string_view text) {
  auto split = parse_frontmatter(text);
  if (!split) return std::unexpected(invalid_input("Agent file is missing frontmatter"));
  // The result has two layers: an empty optional means no front matter was split off, an error
  // inside it means the front matter did not parse.
  if (!*split) {
    return std::unexpected(invalid_input(fmt::format("Invalid agent frontmatter: {}", split->error().message())));
  }
  return std::move(**split);
}

SourceResult<skills::Source> agent_source_from_text(std::string_view text, const std::filesystem::path& path,
                                                    bool global, bool writable) {
  TOVAN_TRY(auto split, parse_agent_frontmatter(text));
  auto& [front, body] = split;
  skills::Source out;
  out.type = skills::SourceType::agent;
  out.name = std::move(front.name);
  out.description = std::move(front.description);
  out.content = std::move(body);
  out.path = base::to_valid_utf8(path.native());
  out.properties = std::move(front.properties);
  out.global = global;
  out.writable = writable;
  return out;
}

SourceResult<skills::Source> load_agent_source(const std::filesystem::path& path, bool global, bool writable) {
  auto text = read_source_text(path);
  if (!text) return std::unexpected(internal_failure(fmt::format("Failed to read agent file: {}", text.error().message())));
  return agent_source_from_text(*text, path, global, writable);
}

}  // namespace tovan::sources
