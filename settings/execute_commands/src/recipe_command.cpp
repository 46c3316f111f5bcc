/*
 * Turns a slash command into a loaded recipe and its prompt text. The name is looked up among the
 * configured commands, the file is read once, and that text is parsed twice: first to learn the
 * declared parameters, then to build the recipe with the values taken from the arguments. A name
 * without an entry or an existing file yields NotThisKind; from there on, failures become a
 * CommandError for the user.
 */
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tovan/base/text.hpp"
#include "tovan/execute_commands/execute_commands.hpp"
#include "tovan/recipe/recipe_run.hpp"
#include "tovan/recipe/recipe_slash_commands.hpp"

namespace tovan::execute_commands {

namespace {

CommandError not_valid(std::string_view name, std::string_view detail) {
  return CommandError{"Recipe /" + std::string(name) + " is not valid: " + std::string(detail)};
}

// The configured file is read as the user named it, links included.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
  std::error_code ec;
  // Checked first because on Linux opening a directory for reading can succeed and fail only at
  // the first read.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::string("Is a directory (os error 21)"));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // Saved at once, since later calls may overwrite errno.
    const int e = errno;
    return std::unexpected(std::error_code(e, std::generic_category()).message() + " (os error " + std::to_string(e) + ")");
  }
  std::string out;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // A short read ends the loop on error as well as at the end of the file; the stream must be
  // asked before it is closed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::unexpected(std::string("Input/output error (os error 5)"));
  if (!base::is_valid_utf8(out)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace

RecipeResolution resolve_recipe_command(std::string_view name, std::string_view arguments,
                                        const config::Config& config) {
  std::string_view bare = name;
  while (bare.starts_with('/')) bare.remove_prefix(1);
  // Only the typed name is lowered: "/Deploy" finds "deploy", but an entry configured as "Deploy"
  // is not matched.
  const std::string wanted = base::ascii_lower(bare);

  std::optional<config::SlashCommandMapping> entry;
  for (config::SlashCommandMapping& m : recipe::list_recipe_slash_commands(config)) {
    if (m.command == wanted) {
      // The first match wins when a command is configured twice.
      entry = std::move(m);
      break;
    }
  }
  if (!entry) return NotThisKind{};
  const std::filesystem::path path(entry->recipe_path);
  std::error_code ec;
  // With the error code overload a failed check does not throw; it counts as a missing file.
  if (!std::filesystem::exists(path, ec)) return NotThisKind{};

  auto text = read_text(path);
  if (!text) return not_valid(name, text.error());
  const std::filesystem::path dir = path.parent_path();
  // A bare file name such as "deploy.yaml" has no parent part and is refused here.
  if (dir.empty()) return not_valid(name, "unable to resolve recipe directory");
  auto declared = recipe::parse_and_validate_recipe(*text, dir);
  if (!declared) return not_valid(name, declared.error().message());

  std::vector<std::string> positional;
  std::vector<std::string> named;
  // Parameters with any requirement other than optional are filled by position.
  for (const recipe::RecipeParameter& p : declared->parameters.value_or(std::vector<recipe::RecipeParameter>{})) {
    (p.requirement == recipe::RecipeParameterRequirement::optional ? named : positional).push_back(p.key);
  }
  recipe::ParameterValues values;
  if (arguments.empty()) {
    // no values
  } else if (positional.size() == 1 && named.empty()) {
    // A lone positional parameter takes the arguments unsplit: "eu west" stays one value, spaces
    // included.
    values.emplace_back(positional[0], std::string(arguments));
  } else {
    auto parsed = recipe::parse_slash_command_args(arguments, positional, named);
    if (!parsed) return CommandError{recipe::format_slash_command_error(name, parsed.error())};
    values = std::move(*parsed);
  }
  auto loaded = recipe::load_recipe_file(*text, dir, std::move(values));
  if (!loaded) return CommandError{recipe::format_slash_command_build_error(name, loaded.error())};

  std::string prompt;
  for (const std::optional<std::string>* part : {&loaded->instructions, &loaded->prompt}) {
    if (!*part) continue;
    // Tests the text so far, so empty instructions do not put a blank line in front of the prompt.
    if (!prompt.empty()) prompt += "\n\n";
    prompt += **part;
  }
  return RecipeCommand{std::move(*loaded), std::move(prompt)};
}

}  // namespace tovan::execute_commands
