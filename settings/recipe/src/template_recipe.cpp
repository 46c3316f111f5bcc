/*
 * Prepares recipe templates for decoding and rendering. Expressions that the template engine
 * cannot parse are first wrapped as raw text, so they survive as written instead of failing the
 * whole template. The text is then added to an environment under the name "recipe" and rendered
 * once without values, which brings in the other templates it uses. The environment, the collected
 * variable names and the text to decode are handed back together, and later rendering reuses that
 * environment.
 */
#include "tovan/recipe/template_recipe.hpp"

#include <fstream>
#include <algorithm>
#include <utility>
#include <sstream>
#include <system_error>
#include <vector>

#include "tovan/base/text.hpp"

namespace tovan::recipe {

namespace {

namespace fs = std::filesystem;
using templating::Error;
using templating::ErrorKind;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Optional blanks, a letter or "_", letters, digits or "_", optional blanks.
bool is_plain_name(std::string_view inner) {
  std::size_t i = 0;
  while (i < inner.size() && is_space(inner[i])) ++i;
  if (i == inner.size() || !is_alpha(inner[i])) return false;
  while (i < inner.size() && (is_alpha(inner[i]) || is_digit(inner[i]))) ++i;
  while (i < inner.size() && is_space(inner[i])) ++i;
  return i == inner.size();
}

// The next "{{ ... }}" at or after `from` that closes on the same line: the shortest one.
std::optional<std::pair<std::size_t, std::size_t>> next_expression(std::string_view s, std::size_t from) {
  // In "{{ a", a line break, "{{ b }}", the first opening reaches its "}}" only across the break
  // and is rejected, so the search moves on and finds "{{ b }}". Without any later "}}" no other
  // opening can close either, and the search ends.
  for (std::size_t i = s.find("{{", from); i != std::string_view::npos; i = s.find("{{", i + 1)) {
    const std::size_t close = s.find("}}", i + 2);
    if (close == std::string_view::npos) return std::nullopt;
    if (s.substr(i + 2, close - i - 2).find('\n') == std::string_view::npos) return std::pair{i, close + 2};
  }
  return std::nullopt;
}

// Whether an extends or include tag occurs: "{%", an optional "-", blanks, the word.
bool includes_something(std::string_view s) {
  for (std::size_t i = s.find("{%"); i != std::string_view::npos; i = s.find("{%", i + 1)) {
    std::size_t j = i + 2;
    if (j < s.size() && s[j] == '-') ++j;
    while (j < s.size() && is_space(s[j])) ++j;
    const std::string_view rest = s.substr(j);
    if (rest.starts_with("extends") || rest.starts_with("include")) return true;
  }
  return false;
}

// Plain names and expressions that start with a quote are passed through unparsed. Anything else
// is tried in a throwaway environment and needs protection only if it fails to parse. For " user
// name " the name scan stops at the second word, so the trial parse decides.
bool needs_protection(const std::string& inner) {
  if (is_plain_name(inner)) return false;
  const std::string_view trimmed = base::trim_whitespace(inner);
  if (!trimmed.empty() && (trimmed.front() == '"' || trimmed.front() == '\'')) return false;
  templating::Environment probe;
  return !probe.add_template("<string>", "{{" + inner + "}}");
}

std::unexpected<Error> stay_inside() {
  return std::unexpected(Error{ErrorKind::invalid_operation, "template path must stay within the recipe directory", {}, 0});
}

std::unexpected<Error> unreadable(const std::error_code& ec) {
  return std::unexpected(Error{ErrorKind::invalid_operation, "could not read template: " + ec.message(), {}, 0});
}

}  // namespace

// Copies the text from left to right, with the gaps between expressions unchanged. An expression
// that needs protection keeps its braces inside the raw tags, so they appear in the rendered
// output.
std::string preprocess_template_variables(std::string_view text) {
  std::string out;
  std::size_t last = 0;
  while (auto m = next_expression(text, last)) {
    const auto [begin, end] = *m;
    out.append(text.substr(last, begin - last));
    const std::string_view whole = text.substr(begin, end - begin);
    if (needs_protection(std::string(whole.substr(2, whole.size() - 4)))) {
      out += "{% raw %}";
      out += whole;
      out += "{% endraw %}";
    } else {
      out += whole;
    }
    last = end;
  }
  out.append(text.substr(last));
  return out;
}

// The loader owns its copy of the folder path and can outlive the caller's. An empty optional
// means that the template was not found, while an error means that the name is not allowed or the
// file is unusable.
templating::Environment::Loader load_template_from_dir(fs::path dir) {
  return [dir = std::move(dir)](std::string_view name) -> templating::Result<std::optional<std::string>> {
    const fs::path relative(name);
    // Joining a path with a root to the base could discard the base, so such names are refused
    // before any file is touched.
    if (relative.has_root_path() || relative.empty()) return stay_inside();
    for (const auto& part : relative) {
      if (part == "..") return stay_inside();
    }
    std::error_code ec;
    // Resolved at each load and not when the loader is made, so a missing folder only matters once
    // a template is asked for.
    const fs::path base = fs::canonical(dir, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
      return unreadable(ec);
    }
    const fs::path file = fs::canonical(base / relative, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
      return unreadable(ec);
    }
    // Links inside the folder may point out of it.
    auto [b, f] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    // The paths are compared part by part and not as text: with base /r/a, the file /r/ab/x does
    // not match.
    if (b != base.end()) return stay_inside();
    std::ifstream in(file, std::ios::binary);
    if (!in) return unreadable(std::make_error_code(std::errc::io_error));
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    if (!base::is_valid_utf8(text)) return unreadable(std::make_error_code(std::errc::illegal_byte_sequence));
    return std::optional<std::string>(std::move(text));
  };
}

tovan::Result<PreparedTemplate> prepare_recipe_template(std::string_view text,
                                                        const std::optional<std::string>& recipe_dir) {
  PreparedTemplate out;
  const std::string pre = preprocess_template_variables(text);
  out.environment = std::make_shared<templating::Environment>();
  templating::Environment& env = *out.environment;
  // Without a folder no loader is set here, so the environment gets no file access from this
  // function.
  if (recipe_dir) env.set_loader(load_template_from_dir(*recipe_dir));
  if (auto added = env.add_template("recipe", pre); !added) return tovan::fail(added.error().text());
  const templating::Json empty = templating::Json::object();
  // The output is discarded. The render is needed because it loads the included templates, so that
  // template_names below lists them along with "recipe".
  if (auto first = env.render("recipe", empty); !first) return tovan::fail(first.error().text());
  for (const std::string& name : env.template_names()) {
    // A template whose variables cannot be determined adds none and does not fail the preparation.
    if (auto vars = env.undeclared_variables(name)) out.variables.insert(vars->begin(), vars->end());
  }
  // Text from other templates only appears through rendering, so the recipe to decode is then the
  // output rendered without values. Otherwise the text keeps its placeholders. In both cases the
  // "recipe" template in the environment stays unrendered for later use.
  if (includes_something(pre)) {
    auto second = env.render("recipe", empty);
    if (!second) return tovan::fail("Failed to parse the recipe " + second.error().text());
    out.text = std::move(*second);
  } else {
    out.text = pre;
  }
  return out;
}

}  // namespace tovan::recipe
