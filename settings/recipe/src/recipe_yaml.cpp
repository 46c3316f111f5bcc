/*
 * Writes a recipe as YAML, either plainly or with long texts made easier to read. Both forms go
 * from the recipe through JSON to the YAML emitter. The formatted form then edits the emitted text
 * line by line, turning quoted prompt and instructions values that contain line breaks into
 * literal blocks.
 */
#include "tovan/recipe/recipe_yaml.hpp"

#include <optional>
#include <vector>

#include "tovan/base/try.hpp"
#include "tovan/config/yaml_value.hpp"
#include "tovan/recipe/recipe_encode.hpp"

namespace tovan::recipe {

namespace {

// The lines of a double-quoted scalar whose only escapes are \n and \", or nothing when
// a literal block could not hold the same text.
std::optional<std::vector<std::string>> literal_lines(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A bare quote before the end means the line is not one plain double-quoted scalar, so it is
    // left alone.
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      lines.back() += c;
      continue;
    }
    // A backslash in last place means the closing quote was itself escaped.
    if (i + 1 >= value.size()) return std::nullopt;
    const char e = value[++i];
    if (e == 'n') {
      lines.emplace_back();
    } else if (e == '"') {
      lines.back() += '"';
    } else {
      return std::nullopt;
    }
  }
  // A block keeps one final line break at most, and its first line sets the indentation.
  if (lines.size() >= 3 && lines.back().empty() && lines[lines.size() - 2].empty()) return std::nullopt;
  if (!lines.front().empty() && (lines.front()[0] == ' ' || lines.front()[0] == '\t')) return std::nullopt;
  if (lines.front().empty()) return std::nullopt;
  // A final break leaves an empty last entry, which is dropped because the block style supplies
  // that break itself: "a\nb\n" splits into a, b and an empty line, and two lines remain.
  if (lines.size() >= 2 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Lines that are not converted keep their content, though each blank in their indentation becomes
// a space. The key must come first after the indentation, so a line starting with "- prompt:" is
// not converted. Blank lines at the end collapse into one line break.
std::string rewrite_blocks(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    const std::size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string_view::npos) {
      out += '\n';
      continue;
    }
    const std::string pad(indent, ' ');
    const std::string_view rest = line.substr(indent);
    std::optional<std::vector<std::string>> lines;
    std::string_view key;
    for (std::string_view k : {"prompt", "instructions"}) {
      if (rest.starts_with(k) && rest.substr(k.size()).starts_with(": ")) {
        const std::string_view value = rest.substr(k.size() + 2);
        // Without an escaped line break a block would gain nothing, so the value stays on its
        // line.
        if (value.find("\\n") != std::string_view::npos) {
          lines = literal_lines(value);
          key = k;
        }
        break;
      }
    }
    if (!lines) {
      out += pad;
      out += rest;
      out += '\n';
      continue;
    }
    // The block's lines are indented two spaces deeper than the key, which is what makes them its
    // value.
    out += pad + std::string(key) + ": |\n";
    for (const auto& l : *lines) out += pad + "  " + l + "\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out + "\n";
}

}  // namespace

tovan::Result<std::string> write_recipe_yaml(const Recipe& recipe) {
  auto value = json::parse(serialize(recipe));
  if (!value) return tovan::fail(value.error().message());
  auto text = config::emit_yaml(config::from_json(*value), config::LookalikeQuotes::single_quoted);
  if (!text) return tovan::fail(text.error());
  return std::move(*text);
}

tovan::Result<std::string> format_recipe_yaml(const Recipe& recipe) {
  TOVAN_TRY(auto text, write_recipe_yaml(recipe));
  return rewrite_blocks(text);
}

}  // namespace tovan::recipe
