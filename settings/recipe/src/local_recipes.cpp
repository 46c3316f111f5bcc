#include "tovan/recipe/local_recipes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/user_folders.hpp"
#include "tovan/recipe/log_target.hpp"
#include "tovan/recipe/recipe_loading.hpp"

namespace tovan::recipe {

namespace {

namespace fs = std::filesystem;

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

OpenError not_regular() {
  return OpenError{std::make_error_code(std::errc::invalid_argument), "Recipe path must reference a regular file"};
}

OpenError from_errno(int e) {
  const std::error_code code(e, std::generic_category());
  return OpenError{code, code.message()};
}

}  // namespace

std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, int c, int d) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < c; ++i) round();
    v0 ^= m;
  };
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | byte(i + static_cast<std::size_t>(k));
    compress(m);
  }
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) last |= byte(i + k) << (8 * k);
  compress(last);
  v2 ^= 0xff;
  for (int k = 0; k < d; ++k) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::string recipe_id(std::string_view path) {
  std::string bytes(path);
  bytes.push_back(static_cast<char>(0xff));
  return fmt::format("{:016x}", siphash(0, 0, bytes, 1, 3));
}

tovan::Result<fs::path> get_recipe_library_dir(bool global, const os::Environment& env) {
  if (global) {
    TOVAN_TRY(auto config, config::paths::Paths::dir(config::paths::DirType::Config, env));
    return config / "recipes";
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) cwd = ".";
  return cwd / ".tovan" / "recipes";
}

std::vector<std::string> recipe_path_entries(const os::Environment& env) {
  std::vector<std::string> out;
  auto value = env.get("TOVAN_RECIPE_PATH");
  if (!value || !base::is_valid_utf8(*value)) return out;
  std::string_view rest = *value;
  for (;;) {
    const std::size_t cut = rest.find(';');
    out.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) return out;
    rest.remove_prefix(cut + 1);
  }
}

std::vector<fs::path> get_recipe_search_dirs(const os::Environment& env) {
  std::vector<fs::path> dirs{"."};
  for (auto& dir : recipe_path_entries(env)) dirs.emplace_back(std::move(dir));
  if (auto global = get_recipe_library_dir(true, env)) dirs.push_back(*global);
  if (auto local = get_recipe_library_dir(false, env)) dirs.push_back(*local);
  std::error_code ec;
  if (fs::path cwd = fs::current_path(ec); !ec) dirs.push_back(cwd / ".agents" / "recipes");
  if (auto home = os::home_folder(env)) dirs.push_back(*home / ".agents" / "recipes");
  for (fs::path& d : dirs) {
    if (d.empty()) continue;
    std::error_code e;
    fs::path canonical = fs::canonical(d, e);
    if (!e) d = std::move(canonical);
  }
  std::stable_sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

tovan::Result<Recipe> load_local_recipe_file(std::string_view path) { return load_recipe_from_file(path); }

std::vector<LocalRecipe> list_local_recipes(const os::Environment& env) {
  std::vector<LocalRecipe> out;
  for (const fs::path& dir : get_recipe_search_dirs(env)) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    std::vector<LocalRecipe> found;
    fs::directory_iterator it(dir, ec);
    bool broken = static_cast<bool>(ec);
    for (; !broken && it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      std::error_code se;
      if (!fs::is_regular_file(p, se) || fs::is_symlink(p, se)) continue;
      const std::string ext = base::to_valid_utf8(p.extension().string());
      if (ext != ".yaml" && ext != ".json") continue;
      auto recipe = load_local_recipe_file(p.string());
      if (!recipe) {
        log::error(kLogTarget,
                   fmt::format("Failed to load recipe from file {}: {}", p.string(), recipe.error().message()));
        continue;
      }
      found.push_back(LocalRecipe{p, std::move(*recipe)});
    }
    if (broken || ec) continue;  // a listing that fails part way gives nothing
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  return out;
}

std::expected<os::UniqueFd, OpenError> open_recipe_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(from_errno(errno));
  // The path may have been replaced between the check and the open.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(from_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular());
  return fd;
}

}  // namespace tovan::recipe
