#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <filesystem>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/cli/commands/run.hpp"
#include "tovan/cli/log_target.hpp"
#include "tovan/cli/recipes/locate_recipe.hpp"
#include "tovan/cli/recipes/print_recipe.hpp"
#include "tovan/cli/recipes/recipe_parameters.hpp"
#include "tovan/log/log.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/recipe/folder_recipes.hpp"
#include "tovan/recipe/located_recipe.hpp"
#include "tovan/recipe/recipe_validation.hpp"
#include "tovan/recipe/recipe_yaml.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::run {

namespace {

void write(std::FILE* to, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
}

// Why a prompt could not be read; `missing` when there was no such file.
struct ReadFailure {
  std::string reason;
  bool missing = false;
};

ReadFailure over_limit() {
  return ReadFailure{fmt::format("it is larger than the limit of {} bytes for a prompt", kMaxPromptBytes)};
}

// The whole stream up to the prompt limit, or why it could not be taken as a prompt. A
// stream without end (/dev/zero) stops at the limit.
std::expected<std::string, ReadFailure> read_all(std::FILE* in) {
  std::string out;
  // A file's size is known: one allocation, and none at all past the limit.
  struct stat info {};
  if (::fstat(::fileno(in), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxPromptBytes) return std::unexpected(over_limit());
    out.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const auto n = std::fread(buffer, 1, sizeof buffer, in);
    out.append(buffer, n);
    if (out.size() > kMaxPromptBytes) return std::unexpected(over_limit());
    if (n < sizeof buffer) break;
  }
  if (std::ferror(in)) return std::unexpected(ReadFailure{std::string(std::strerror(errno))});
  if (!base::is_valid_utf8(out)) return std::unexpected(ReadFailure{"it is not valid UTF-8 text"});
  return out;
}

std::expected<std::string, ReadFailure> read_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(ReadFailure{"it is a folder, not a file"});
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::unexpected(ReadFailure{std::string(std::strerror(errno)), errno == ENOENT});
  auto text = read_all(f);
  std::fclose(f);
  return text;
}

void write_error(std::FILE* err, const std::string& text) {
  write(err, fmt::format("{}: {}\n", output::out_style("Error", output::Style::Bold | output::Style::Red), text));
}

// The file name of a path argument, else the argument as typed.
std::string recipe_log_name(const std::string& argument) {
  const std::string last = std::filesystem::path(argument).filename().string();
  if (last.empty() || !base::is_valid_utf8(last)) return argument;
  return last;
}

std::string recipe_version(const std::string& name) {
  auto located = recipes::locate_recipe(name);
  if (!located) return "unknown";
  auto parsed = recipe::parse_recipe_content(located->content, base::to_valid_utf8(located->directory.native()));
  return parsed ? parsed->recipe.version : std::string("unknown");
}

// The name of a sub-recipe given on the command line: a bare name as typed, a path's
// file stem.
std::string sub_recipe_name(const std::string& argument) {
  if (argument.find('/') == std::string::npos && argument.find('\\') == std::string::npos) return argument;
  const std::filesystem::path p(argument);
  if (!p.has_filename()) return "unknown";
  const std::string stem = p.stem().string();
  if (stem.empty() || !base::is_valid_utf8(stem)) return "unknown";
  return stem;
}

// The recipe's file when it lies in one of the working folder's own recipe folders. The
// folder brought it whether it was named or its path typed, and the folder's notice lists
// its commands among those held back. A typed path elsewhere is the user's choice of file.
std::optional<std::filesystem::path> folder_recipe_file(const std::string& name) {
  if (recipe::classify_recipe_reference(name) == recipe::RecipeReference::refused) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  // The local lookup alone: a recipe fetched from a repository is no file of this folder.
  auto located = recipe::find_local_recipe_file(name);
  if (!located || !recipe::is_folder_recipe(located->path, cwd)) return std::nullopt;
  return located->path;
}

Result<ResolvedInput> run_recipe(const cli_definition::InputOptions& options, bool quiet, std::FILE* err) {
  const std::string& name = *options.recipe;
  TOVAN_LOG_INFO(kLogTarget, "Recipe execution started", {"monotonic_counter.tovan.recipe_runs", 1},
                 {"recipe_name", recipe_log_name(name)}, {"recipe_version", recipe_version(name)},
                 {"session_type", "recipe"}, {"interface", "cli"});
  auto rendered = recipes::resolve_recipe_with_params(name, options.params);
  if (!rendered) {
    write_error(err, rendered.error().message());
    return InputRefused{};
  }
  if (!quiet) {
    using output::out_style;
    using output::Style;
    // The recipe file, not this program, wrote these texts.
    write(err, fmt::format("{} {}\n", out_style("Loading recipe:", Style::Bold | Style::Green),
                           out_style(output::clean_display_line(rendered->title), Style::Green)));
    write(err, fmt::format("{} {}\n", out_style("Description:", Style::Bold),
                           output::clean_display_line(rendered->description)));
    if (!options.params.empty()) {
      write(err, out_style("Parameters used to load this recipe:", Style::Bold) + "\n");
      recipes::ParameterMap given;
      for (const auto& [key, value] : options.params) given[key] = value;
      recipes::show_parameter_values(given);
    }
    write(err, "\n");
  }
  if (!options.additional_sub_recipes.empty()) {
    auto subs = rendered->sub_recipes.value_or(std::vector<recipe::SubRecipe>{});
    for (const auto& argument : options.additional_sub_recipes) {
      auto located = recipes::locate_recipe(argument);
      if (!located) return fail(fmt::format("Could not retrieve sub-recipe '{}': {}", argument, located.error().message()));
      subs.push_back(recipe::SubRecipe{.name = sub_recipe_name(argument),
                                       .path = base::to_valid_utf8(located->path.native()),
                                       .values = std::nullopt,
                                       .sequential_when_repeated = true,
                                       .description = std::nullopt});
    }
    rendered->sub_recipes = std::move(subs);
  }
  RunInput input;
  if (rendered->prompt && !base::trim_whitespace(*rendered->prompt).empty()) input.contents = rendered->prompt;
  input.system_prompt = rendered->instructions;
  input.recipe = std::move(*rendered);
  input.folder_recipe_file = folder_recipe_file(name);
  return input;
}

}  // namespace

Result<void> run_explain_mode(const std::string& name, const std::vector<cli_definition::KeyValue>& params) {
  TOVAN_TRY(auto located, recipes::locate_recipe(name));
  const std::string dir = base::to_valid_utf8(located.directory.native());
  TOVAN_TRY(auto checked, recipe::check_recipe_content(located.content, dir, /*parameters_only=*/true, located.path));
  TOVAN_TRY(auto collected, recipes::collect_parameter_values(
      checked.recipe.parameters.value_or(std::vector<recipe::RecipeParameter>{}), params, dir,
      recipes::CollectMode::report));
  recipes::show_recipe_summary(checked.recipe);
  recipes::show_parameter_report(collected.values, collected.missing);
  return {};
}

ResolvedInput run_render_mode(const std::string& name, const std::vector<cli_definition::KeyValue>& params, std::FILE* err) {
  auto rendered = recipes::resolve_recipe_with_params(name, params);
  if (!rendered) {
    write_error(err, rendered.error().message());
    return InputRefused{};
  }
  // What is printed must read back as the recipe that would run, so no text gains a
  // final line break here.
  auto yaml = recipe::write_recipe_yaml(*rendered);
  if (!yaml) {
    write(err, "Failed to serialize recipe to YAML\n");
    return InputRefused{};
  }
  recipes::print_out(*yaml + "\n");
  return NothingToRun{};
}

Result<ResolvedInput> resolve_run_input(const cli_definition::InputOptions& options, bool quiet, std::FILE* in, std::FILE* err) {
  if (options.instructions) {
    if (*options.instructions == "-") {
      auto text = read_all(in);
      if (!text) {
        write_error(err, "Failed to read from stdin: " + text.error().reason);
        return InputRefused{};
      }
      return RunInput{std::move(*text), options.system, std::nullopt};
    }
    auto text = read_file(*options.instructions);
    if (!text && text.error().missing) {
      write(err, "Instruction file not found — did you mean to use tovan run --text?\n" + text.error().reason + "\n");
      return InputRefused{};
    }
    if (!text) {
      write_error(err, fmt::format("Failed to read instruction file {}: {}", *options.instructions, text.error().reason));
      return InputRefused{};
    }
    // The extra system text goes with typed input only.
    return RunInput{std::move(*text), std::nullopt, std::nullopt};
  }
  if (options.input_text) return RunInput{*options.input_text, options.system, std::nullopt};
  if (options.recipe) {
    if (options.explain) {
      TOVAN_TRY_VOID(run_explain_mode(*options.recipe, options.params));
      return NothingToRun{};
    }
    if (options.render_recipe) return run_render_mode(*options.recipe, options.params, err);
    return run_recipe(options, quiet, err);
  }
  write(err, "Error: Must provide either --instructions (-i), --text (-t), or --recipe. Use -i - for stdin.\n");
  return InputRefused{};
}

}  // namespace tovan::cli::commands::run
