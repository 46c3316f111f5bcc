#include "tovan/recipe/github_recipes.hpp"

#include <fmt/format.h>

#include "tovan/base/base64.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/json/json.hpp"
#include "tovan/recipe/recipe_decode.hpp"
#include "tovan/recipe/template_recipe.hpp"

namespace tovan::recipe {

namespace {

const std::string* string_member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

GhApi gh_api() {
  return [](const std::string& path) -> tovan::Result<os::ProcessOutput> {
    os::SpawnOptions options;
    options.argv = {"gh", "api", path};
    options.stdin_mode = os::Stdio::Null;
    auto out = os::run_process(std::move(options));
    if (!out) return tovan::fail(out.error().reason());
    return std::move(*out);
  };
}

tovan::Result<GithubRecipe> fetch_github_recipe(std::string_view repo, std::string_view folder, const GhApi& gh) {
  const std::string base = fmt::format("repos/{}/contents/{}", repo, folder);
  auto listing = gh(base);
  if (!listing) return tovan::fail("Failed to check directory contents: " + listing.error().message());
  if (!listing->status.success()) return tovan::fail(fmt::format("Failed to access directory: {}", folder));
  auto entries = json::parse(listing->stdout_text);
  if (!entries) return tovan::fail("Failed to parse directory contents: " + entries.error().message());

  std::string file;
  if (entries->is_array()) {
    for (const Json& e : *entries) {
      const std::string* name = string_member(e, "name");
      if (name != nullptr && (*name == "recipe.yaml" || *name == "recipe.json")) {
        file = *name;
        break;
      }
    }
  }
  if (file.empty()) return tovan::fail(fmt::format("No recipe file found in directory: {}", folder));

  auto info = gh(base + "/" + file);
  if (!info) return tovan::fail("Failed to get recipe file content: " + info.error().message());
  if (!info->status.success()) return tovan::fail(fmt::format("Failed to access recipe file: {}/{}", folder, file));
  auto parsed = json::parse(info->stdout_text);
  if (!parsed) return tovan::fail("Failed to parse file info: " + parsed.error().message());
  const std::string* content = string_member(*parsed, "content");
  if (content == nullptr) return tovan::fail("Failed to get recipe content from GitHub");

  std::string joined;
  for (char c : *content) {
    if (c != '\n') joined += c;
  }
  auto bytes = base64_decode(joined);
  if (!bytes) return tovan::fail("Failed to decode base64 content: " + bytes.error().message());
  if (!base::is_valid_utf8(*bytes)) {
    return tovan::fail("Failed to convert content to string: invalid utf-8 sequence");
  }
  const std::string dir = fmt::format("{}/{}", repo, folder);
  TOVAN_TRY(auto prepared, prepare_recipe_template(*bytes, dir));
  TOVAN_TRY(auto recipe, recipe_from_content(prepared.text));
  return GithubRecipe{std::string(folder), dir, std::move(recipe)};
}

tovan::Result<std::vector<GithubRecipe>> list_github_recipes(std::string_view repo, const GhApi& gh) {
  auto top = gh(fmt::format("repos/{}/contents", repo));
  if (!top) {
    return tovan::fail(
        "Failed to fetch repository contents using 'gh api' command (executed when TOVAN_RECIPE_GITHUB_REPO is "
        "configured). This requires GitHub CLI (gh) to be installed and authenticated. Error: " +
        top.error().message());
  }
  if (!top->status.success()) return tovan::fail("GitHub API request failed: " + base::to_valid_utf8(top->stderr_text));
  auto entries = json::parse(top->stdout_text);
  if (!entries) return tovan::fail("Failed to parse GitHub API response: " + entries.error().message());
  std::vector<GithubRecipe> out;
  if (!entries->is_array()) return out;
  for (const Json& e : *entries) {
    const std::string* name = string_member(e, "name");
    const std::string* type = string_member(e, "type");
    if (name == nullptr || type == nullptr || *type != "dir") continue;
    if (auto recipe = fetch_github_recipe(repo, *name, gh)) out.push_back(std::move(*recipe));
  }
  return out;
}

}  // namespace tovan::recipe
