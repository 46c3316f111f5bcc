/*
 * Saves a recipe as YAML, either over a path the caller names or as a new file in the recipe
 * library. The YAML is produced before anything on disk is touched, so a formatting failure leaves
 * no trace. For a library save the title becomes a file stem, and a numbered suffix is added until
 * a free name is found; an existing library file is not overwritten.
 */
#include "tovan/recipe/recipe_library_save.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "unicode_text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/os/unique_fd.hpp"
#include "tovan/recipe/local_recipes.hpp"
#include "tovan/recipe/recipe_yaml.hpp"
#include "tovan/skills/supporting_files.hpp"

namespace tovan::recipe {

namespace fs = std::filesystem;

namespace {

// Overwrites the target in place, every folder on the way opened without following a
// link, so a folder swapped for a link cannot send the write elsewhere.
tovan::Result<void> overwrite_target(const fs::path& target, std::string_view text) {
  std::string_view whole = target.native();
  // A trailing separator still names the last component.
  while (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);
  // Without the trimming, filename() of "dir/x.yaml/" would be empty. A target of "/" keeps its
  // one slash and is refused by the next check, as is an empty path.
  const fs::path path{std::string(whole)};
  if (path.empty() || !path.has_relative_path()) {
    return tovan::fail(fmt::format("Recipe path has no parent: {}", target.string()));
  }
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    return tovan::fail(fmt::format("Recipe path has no file name: {}", target.string()));
  }
  auto written = skills::supporting_files::write_source_file(path.parent_path(), name.native(), text);
  if (!written) return tovan::fail(written.error());
  return {};
}

}  // namespace

// Works in two passes: the first lowercases and filters characters, the second joins the
// whitespace-separated pieces with '-'. "My  Recipe: v2!" is filtered to "my  recipe v2" and
// becomes "my-recipe-v2". Hyphens in the title are kept, so "a - b" gives "a---b".
std::string recipe_file_stem(std::string_view title) {
  std::string kept;
  for (char32_t c : code_points(base::to_valid_utf8(title))) {
    const char32_t l = lower(c);
    if (is_alnum(l) || is_space(l) || l == U'-') base::append_utf8(kept, l);
  }
  std::string out;
  std::string piece;
  const auto flush = [&] {
    // Runs of spaces, and spaces at either end, leave an empty piece; skipping it prevents doubled
    // or dangling hyphens.
    if (piece.empty()) return;
    if (!out.empty()) out += '-';
    out += piece;
    piece.clear();
  };
  for (char32_t c : code_points(kept)) {
    if (is_space(c)) {
      flush();
    } else {
      base::append_utf8(piece, c);
    }
  }
  flush();
  // A title made up only of dropped characters, such as "!!!", still needs a usable name.
  return out.empty() ? std::string("untitled-recipe") : out;
}

tovan::Result<fs::path> save_recipe_to_file(const Recipe& recipe, const std::optional<fs::path>& target,
                                            const os::Environment& env) {
  TOVAN_TRY(auto yaml, format_recipe_yaml(recipe));
  if (target) {
    TOVAN_TRY_VOID(overwrite_target(*target, yaml));
    return *target;
  }
  TOVAN_TRY(auto dir, get_recipe_library_dir(true, env));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tovan::fail(fmt::format("failed to create folder {}: {}", dir.string(), ec.message()));
  // canonical needs an existing path, so it has to follow create_directories. The returned file
  // path therefore has links in the folder resolved.
  const fs::path folder = fs::canonical(dir, ec);
  if (ec) return tovan::fail(fmt::format("failed to resolve folder {}: {}", dir.string(), ec.message()));
  const std::string stem = recipe_file_stem(recipe.title);
  for (;;) {
    fs::path chosen;
    for (std::size_t n = 0;; ++n) {
      // Candidates run stem.yaml, stem-1.yaml, stem-2.yaml and so on.
      chosen = folder / (n == 0 ? stem + ".yaml" : fmt::format("{}-{}.yaml", stem, n));
      struct stat st {};
      // lstat does not follow links, so a dangling link counts as a taken name.
      if (::lstat(chosen.c_str(), &st) != 0 && errno == ENOENT) break;
    }
    // Created only when still free, so two saves never share a name.
    os::UniqueFd fd(::open(chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
      // Another process took the name between the lstat and the open, so the search starts again
      // from the plain stem.
      if (errno == EEXIST) continue;
      return tovan::fail(fmt::format("failed to create file {}: {}", chosen.string(), std::strerror(errno)));
    }
    std::string_view rest = yaml;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // The message is copied first because closing and unlinking may change errno. The partly
        // written file is then removed, so a failed save leaves no truncated recipe.
        const std::string why = std::strerror(errno);
        fd = os::UniqueFd();
        ::unlink(chosen.c_str());
        return tovan::fail(fmt::format("failed to write file {}: {}", chosen.string(), why));
      }
      // write may accept fewer bytes than asked, so the loop goes on with what is left.
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return chosen;
  }
}

}  // namespace tovan::recipe
