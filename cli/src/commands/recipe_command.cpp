#include "tovan/cli/commands/recipe_command.hpp"

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/cli/recipes/github_recipe.hpp"
#include "tovan/cli/recipes/locate_recipe.hpp"
#include "tovan/cli/recipes/print_recipe.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/json/writer.hpp"
#include "tovan/os/browser.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/recipe/github_recipes.hpp"
#include "tovan/recipe/local_recipes.hpp"
#include "tovan/recipe/recipe_encode.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::recipe_cmd {

namespace fs = std::filesystem;
using output::out_style;
using output::Style;
using recipes::print_out;

namespace {

std::string check_mark() { return out_style("✓", Style::Green); }
std::string cross_mark() { return out_style("✗", Style::Red); }

struct Link {
  std::string url;
  recipe::Recipe recipe;
};

Result<Link> build_recipe_link(const std::string& name, const std::map<std::string, std::string>& values) {
  TOVAN_TRY(auto located, recipes::locate_recipe(name));
  TOVAN_TRY(auto checked, recipe::validate_recipe_file(located));
  std::string url = "tovan://recipe?config=" + recipe::encode_recipe_link(checked);
  for (const auto& [key, value] : values) url += fmt::format("&{}={}", http::percent_encode(key), http::percent_encode(value));
  return Link{std::move(url), std::move(checked)};
}

Result<void> run_validate(const std::string& name) {
  TOVAN_TRY(auto located, recipes::locate_recipe(name));
  auto checked = recipe::validate_recipe_file(located);
  if (!checked) return fail(fmt::format("{} recipe file is invalid: {}", cross_mark(), checked.error().message()));
  print_out(fmt::format("{} recipe file is valid\n", check_mark()));
  return {};
}

Result<Link> link_or_report(const std::string& name, const std::vector<std::string>& params) {
  TOVAN_TRY(auto values, parse_param_pairs(params));
  auto link = build_recipe_link(name, values);
  if (!link) {
    print_out(fmt::format("{} Failed to encode recipe: {}\n", cross_mark(), output::clean_display_text(link.error().message())));
  }
  return link;
}

Result<void> run_deeplink(const std::string& name, const std::vector<std::string>& params) {
  TOVAN_TRY(auto link, link_or_report(name, params));
  print_out(fmt::format("{} Generated deeplink for: {}\n{}\n", check_mark(), output::clean_display_text(link.recipe.title),
                        link.url));
  return {};
}

Result<void> run_open(const std::string& name, const std::vector<std::string>& params) {
  TOVAN_TRY(auto link, link_or_report(name, params));
  auto opened = os::open_url(link.url);
  if (opened) {
    print_out(fmt::format("{} Opened recipe '{}' in Tovan Desktop\n", check_mark(), output::clean_display_text(link.recipe.title)));
    return {};
  }
  print_out(fmt::format("{} Failed to open recipe in Tovan Desktop: {}\n", cross_mark(),
                        output::clean_display_text(opened.error().display())));
  print_out(fmt::format("Generated deeplink: {}\n", link.url));
  print_out("You can manually copy and open the URL above, or ensure Tovan Desktop is installed.\n");
  return fail(fmt::format("Failed to open recipe: {}", opened.error().display()));
}

struct ListEntry {
  std::string name;
  bool github = false;
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> description;
};

// The file name without its last extension; ".hidden" and ".." whole.
std::string file_stem(const fs::path& path) {
  if (!path.has_filename()) return "unknown";
  const std::string stem = path.stem().string();
  if (stem.empty() || !base::is_valid_utf8(stem)) return "unknown";
  return stem;
}

std::vector<ListEntry> collect_recipe_entries() {
  std::vector<ListEntry> out;
  for (auto& local : recipe::list_local_recipes()) {
    out.push_back(ListEntry{file_stem(local.path), false, base::to_valid_utf8(local.path.native()),
                            std::move(local.recipe.title), std::move(local.recipe.description)});
  }
  const auto repo = recipes::github_recipe_repo();
  if (!repo) return out;
  if (!recipes::require_gh_login()) return out;
  auto listed = recipe::list_github_recipes(*repo, recipe::gh_api());
  if (!listed) return out;
  for (auto& g : *listed) {
    out.push_back(ListEntry{std::move(g.name), true, std::move(g.path), std::move(g.recipe.title),
                            std::move(g.recipe.description)});
  }
  return out;
}

void optional_member(json::Writer& w, const char* key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

Result<void> run_list(const std::string& format, bool verbose) {
  const auto entries = collect_recipe_entries();
  if (format == "json") {
    std::string text;
    json::Writer w(text);
    w.begin_array();
    for (const auto& e : entries) {
      w.begin_object();
      w.key("name").string(e.name);
      w.key("source").string(e.github ? "GitHub" : "Local");
      w.key("path").string(e.path);
      optional_member(w, "title", e.title);
      optional_member(w, "description", e.description);
      w.end_object();
    }
    w.end_array();
    print_out(text + "\n");
    return {};
  }
  if (entries.empty()) {
    print_out("No recipes found\n");
    return {};
  }
  print_out("Available recipes:\n");
  for (const auto& e : entries) {
    const std::string description = e.description && !e.description->empty() ? *e.description : "(none)";
    // Names, descriptions and titles come from the recipe files.
    const std::string line = output::clean_display_line(
        fmt::format("{} - {} - {}: {}", e.name, description, e.github ? "github" : "local", e.path));
    if (!verbose) {
      print_out(line + "\n");
      continue;
    }
    print_out("  " + line + "\n");
    if (e.title) print_out(fmt::format("    Title: {}\n", output::clean_display_line(*e.title)));
    print_out(fmt::format("    Path: {}\n", output::clean_display_line(e.path)));
  }
  return {};
}

}  // namespace

Result<std::map<std::string, std::string>> parse_param_pairs(const std::vector<std::string>& params) {
  std::map<std::string, std::string> out;
  for (const auto& text : params) {
    const auto eq = text.find('=');
    if (eq == std::string::npos) {
      return fail(fmt::format("Invalid parameter format: '{}'. Expected format: key=value", text));
    }
    out[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return out;
}

Result<void> run_recipe_command(const cli_definition::RecipeCommand& command) {
  return std::visit(
      [](const auto& sub) -> Result<void> {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, cli_definition::RecipeCommand::Validate>) {
          return run_validate(sub.recipe_name);
        } else if constexpr (std::is_same_v<T, cli_definition::RecipeCommand::Deeplink>) {
          return run_deeplink(sub.recipe_name, sub.params);
        } else if constexpr (std::is_same_v<T, cli_definition::RecipeCommand::Open>) {
          return run_open(sub.recipe_name, sub.params);
        } else {
          return run_list(sub.format, sub.verbose);
        }
      },
      command.value);
}

}  // namespace tovan::cli::commands::recipe_cmd
