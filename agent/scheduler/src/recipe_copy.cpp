// Reading a recipe for keeping and writing the scheduler's private copy of it.

#include <cstdio>
#include <fstream>
#include <system_error>

#include "tovan/base/text.hpp"
#include "tovan/recipe/recipe_content.hpp"
#include "tovan/scheduler/scheduler.hpp"

namespace tovan::scheduler {

namespace {

constexpr std::uintmax_t kRecipeLimit = 1048576;

std::string limit_text() { return "Recipe file exceeds the " + std::to_string(kRecipeLimit) + " byte limit"; }

}  // namespace

std::filesystem::path scheduled_recipes_dir(const std::filesystem::path& storage_path) {
  const auto parent = storage_path.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent) / "scheduled_recipes";
}

SchedulerResult<std::string> read_and_validate_recipe(const std::filesystem::path& path) {
  using Kind = SchedulerError::Kind;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return scheduler_error(Kind::RecipeLoadError, "Cannot read recipe file: " + ec.message());
  if (!std::filesystem::is_regular_file(status)) {
    return scheduler_error(Kind::RecipeLoadError, "Recipe path must reference a regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return scheduler_error(Kind::RecipeLoadError, "Cannot read recipe file: cannot open the file");
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return scheduler_error(Kind::RecipeLoadError, "Cannot inspect recipe file: " + ec.message());
  if (size > kRecipeLimit) return scheduler_error(Kind::RecipeLoadError, limit_text());
  std::string text(kRecipeLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return scheduler_error(Kind::RecipeLoadError, "Cannot read recipe file: read failed");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kRecipeLimit) return scheduler_error(Kind::RecipeLoadError, limit_text());
  const auto format = recipe::format_of(path.filename().string());
  if (!base::is_valid_utf8(text)) {
    return scheduler_error(Kind::RecipeLoadError,
                           format == recipe::RecipeFormat::json ? "Invalid JSON recipe" : "Invalid YAML recipe");
  }
  std::optional<std::string> dir;
  if (path.has_parent_path()) dir = path.parent_path().string();
  auto checked = recipe::validate_recipe_content(text, dir, format);
  if (!checked) return scheduler_error(Kind::RecipeLoadError, checked.error().text());
  return text;
}

SchedulerResult<> write_recipe_copy(const std::filesystem::path& destination, std::string_view text) {
  using Kind = SchedulerError::Kind;
  if (text.size() > kRecipeLimit) return scheduler_error(Kind::RecipeLoadError, limit_text());
  std::FILE* file = std::fopen(destination.c_str(), "wb");
  if (!file) return scheduler_error(Kind::StorageError, std::error_code(errno, std::generic_category()).message());
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int saved = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return scheduler_error(Kind::StorageError, std::error_code(written ? errno : saved, std::generic_category()).message());
  }
  return {};
}

}  // namespace tovan::scheduler
