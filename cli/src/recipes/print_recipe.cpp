/*
 * Writes recipe summaries, parameter values and missing-parameter hints to standard output. The
 * show functions build styled lines, pass the recipe's and the user's text through shown, and hand
 * each line to print_out, which flushes it and handles write failures in one place.
 */
#include "tovan/cli/recipes/print_recipe.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/recipe/recipe_display.hpp"

namespace tovan::cli::recipes {

using output::out_style;
using output::Style;

namespace {

// A recipe file's words and the values given for it are outside text.
std::string shown(std::string_view text) { return output::clean_display_text(text); }

}  // namespace

void print_out(const std::string& text) {
  // Cleared first so that the value read after a failure does not stem from some earlier call.
  errno = 0;
  const std::size_t n = std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) == 0 && n == text.size()) return;
  // Saved before clearerr and the later calls, which may change errno. If the failure set none,
  // EIO stands in below.
  const int e = errno;
  std::clearerr(stdout);
  // A reader that stopped early is no reason to stop.
  if (e == EPIPE) return;
  std::fprintf(stderr, "failed printing to stdout: %s\n", std::strerror(e == 0 ? EIO : e));
  std::exit(1);
}

void show_parameter_values(const ParameterMap& values) {
  for (const auto& [key, value] : values) {
    // The `recipe_dir` entry is put in by collect_parameter_values, not by the user, hence the
    // label.
    print_out(fmt::format("   {}{}: {}\n", shown(key), key == "recipe_dir" ? " (built-in)" : "", shown(value)));
  }
}

// Joins the keys into text ready to paste: "lang" and "dir" give `--params lang=your_value
// --params dir=your_value`. An empty list gives an empty string. The error of
// resolve_recipe_with_params uses it too.
std::string missing_params_hint(const std::vector<std::string>& missing) {
  std::string out;
  for (const auto& key : missing) {
    if (!out.empty()) out += ' ';
    out += "--params " + shown(key) + "=your_value";
  }
  return out;
}

void show_recipe_summary(const recipe::Recipe& recipe) {
  print_out(fmt::format("{} {}\n", out_style("🔍 Loading recipe:", Style::Bold | Style::Green),
                        out_style(shown(recipe.title), Style::Green)));
  print_out(out_style("📄 Description:", Style::Bold) + "\n");
  print_out("   " + shown(recipe.description) + "\n");
  if (!recipe.parameters || recipe.parameters->empty()) return;
  print_out(out_style("⚙️  Recipe Parameters:", Style::Bold) + "\n");
  for (const auto& p : *recipe.parameters) {
    // A default of "en" adds " (default: en)" after the type and requirement; a parameter without
    // one adds nothing.
    const std::string fallback = p.default_value ? fmt::format(" (default: {})", shown(*p.default_value)) : "";
    print_out(fmt::format("   - {} ({}, {}){}: {}\n", out_style(shown(p.key), Style::Cyan), p.input_type,
                          p.requirement, fallback, shown(p.description)));
  }
}

// Either half may be absent: the values are skipped when there are none, and the report ends early
// when nothing is missing.
void show_parameter_report(const ParameterMap& values, const std::vector<std::string>& missing) {
  if (!values.empty()) {
    print_out(out_style("📥 Parameters used to load this recipe:", Style::Bold) + "\n");
    show_parameter_values(values);
  }
  if (missing.empty()) return;
  print_out(out_style("🔴 Missing parameters in the command line if you want to run the recipe:", Style::Bold) + "\n");
  for (const auto& key : missing) print_out("   - " + shown(key) + "\n");
  print_out("📩 " +
            out_style("Please provide the following parameters in the command line if you want to run the recipe:",
                      Style::Bold) +
            "\n");
  print_out("  " + missing_params_hint(missing) + "\n");
}

}  // namespace tovan::cli::recipes
