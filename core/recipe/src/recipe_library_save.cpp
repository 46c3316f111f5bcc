/*
 * Writes a recipe as YAML, either over a given target or as a new file in the recipe library. The
 * YAML is made before the disk is touched, so a formatting error leaves nothing behind. A target
 * is checked and then replaced atomically. A library save derives a name from the title, looks for
 * a free number and creates the file exclusively, starting the search again if another save took
 * the name meanwhile.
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
#include "tovan/os/atomic_file.hpp"
#include "tovan/os/unique_fd.hpp"
#include "tovan/recipe/local_recipes.hpp"
#include "tovan/recipe/recipe_yaml.hpp"

namespace tovan::recipe {

namespace fs = std::filesystem;

namespace {

// A path that does not exist yet passes. lstat looks at the link itself, so a symbolic link is
// refused as not regular, and the link count refuses a file that other names share.
tovan::Result<void> check_target(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return tovan::fail("source path is not a regular file");
    if (st.st_nlink != 1) return tovan::fail("source path must have exactly one hard link");
  }
  return {};
}

}  // namespace

// Filters first, then joins the words with hyphens: "Mom's  Best Pie!" becomes "moms-best-pie". A
// typed hyphen is kept as a word, so "Trip - 2024" becomes "trip---2024". A title with nothing
// left gives the fixed name.
std::string recipe_file_stem(std::string_view title) {
  std::string kept;
  for (char32_t c : code_points(base::to_valid_utf8(title))) {
    const char32_t l = lower(c);
    if (is_alnum(l) || is_space(l) || l == U'-') base::append_utf8(kept, l);
  }
  std::string out;
  std::string piece;
  const auto flush = [&] {
    // Skipping empty pieces is what folds runs of spaces and drops those at either end.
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
  return out.empty() ? std::string("untitled-recipe") : out;
}

tovan::Result<fs::path> save_recipe_to_file(const Recipe& recipe, const std::optional<fs::path>& target,
                                            const os::Environment& env) {
  auto yaml = format_recipe_yaml(recipe);
  if (!yaml) return std::unexpected(std::move(yaml.error()));
  if (target) {
    if (auto ok = check_target(*target); !ok) return std::unexpected(std::move(ok.error()));
    if (auto ok = os::write_file_atomic(*target, *yaml); !ok) return tovan::fail(ok.error().display());
    return *target;
  }
  auto dir = get_recipe_library_dir(true, env);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return tovan::fail(fmt::format("failed to create folder {}: {}", dir->string(), ec.message()));
  const fs::path folder = fs::canonical(*dir, ec);
  if (ec) return tovan::fail(fmt::format("failed to resolve folder {}: {}", dir->string(), ec.message()));
  const std::string stem = recipe_file_stem(recipe.title);
  for (;;) {
    fs::path chosen;
    // Candidates run stem.yaml, stem-1.yaml, stem-2.yaml. A dangling link counts as taken, because
    // lstat does not follow it.
    for (std::size_t n = 0;; ++n) {
      chosen = folder / (n == 0 ? stem + ".yaml" : fmt::format("{}-{}.yaml", stem, n));
      struct stat st {};
      if (::lstat(chosen.c_str(), &st) != 0 && errno == ENOENT) break;
    }
    // Created only when still free, so two saves never share a name.
    os::UniqueFd fd(::open(chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
      // Another writer created the name between the check and the open, so numbering restarts from
      // the plain stem.
      if (errno == EEXIST) continue;
      return tovan::fail(fmt::format("failed to create file {}: {}", chosen.string(), std::strerror(errno)));
    }
    std::string_view rest = *yaml;
    // One write may take only part of the text, so the remainder is offered again until none is
    // left.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // The reason is saved first because closing and unlinking can change errno. The partly
        // written file is then removed, so a failed save leaves no broken recipe in the library.
        const std::string why = std::strerror(errno);
        fd = os::UniqueFd();
        ::unlink(chosen.c_str());
        return tovan::fail(fmt::format("failed to write file {}: {}", chosen.string(), why));
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return chosen;
  }
}

}  // namespace tovan::recipe
