// Reading a recipe for keeping and writing the scheduler's private copy of it.

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/recipe/local_recipes.hpp"
#include "tovan/recipe/recipe_content.hpp"
#include "tovan/scheduler/scheduler.hpp"

namespace tovan::scheduler {

namespace {

// 1024 * 1024 bytes. The limit holds both for reading a recipe and for writing its copy, because
// text handed to add_scheduled_job_with_recipe reaches write_recipe_copy without passing through
// the reader here.
constexpr std::uintmax_t kRecipeLimit = 1048576;

std::string limit_text() { return "Recipe file exceeds the " + std::to_string(kRecipeLimit) + " byte limit"; }

}  // namespace

// The folder sits next to the storage file: "/data/jobs.json" gives "/data/scheduled_recipes". A
// bare "jobs.json" has no parent, so "." stands in and the result is "./scheduled_recipes".
std::filesystem::path scheduled_recipes_dir(const std::filesystem::path& storage_path) {
  const auto parent = storage_path.parent_path();
  return (parent.empty() ? std::filesystem::path(".") : parent) / "scheduled_recipes";
}

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// At most kRecipeLimit + 1 bytes, so that a file grown past the limit shows.
SchedulerResult<std::string> read_capped(int fd) {
  // All 1048577 bytes are allocated up front and cut back to `have` at the end. A full buffer is
  // no error here; the caller compares the size with the limit.
  std::string text(kRecipeLimit + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return scheduler_error(SchedulerError::Kind::RecipeLoadError, "Cannot read recipe file: " + errno_text(errno));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  return text;
}

}  // namespace

// Returns the text unchanged once it has passed the size, UTF-8 and content checks, so add_job can
// store it byte for byte. Failures come back as RecipeLoadError.
SchedulerResult<std::string> read_and_validate_recipe(const std::filesystem::path& path) {
  using Kind = SchedulerError::Kind;
  auto file = recipe::open_recipe_file(path);
  if (!file) return scheduler_error(Kind::RecipeLoadError, "Cannot read recipe file: " + file.error().message);
  struct stat st {};
  // The open descriptor is inspected, not the path, so the checks and the read concern the same
  // file even if the path is replaced in between.
  if (::fstat(file->get(), &st) != 0) {
    return scheduler_error(Kind::RecipeLoadError, "Cannot inspect recipe file: " + errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return scheduler_error(Kind::RecipeLoadError, "Recipe path must reference a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kRecipeLimit) return scheduler_error(Kind::RecipeLoadError, limit_text());
  TOVAN_TRY(auto text, read_capped(file->get()));
  // The size from fstat can be out of date by the time of the read, so the bytes actually read are
  // measured again.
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
  // fclose has to be checked as well: buffered bytes may be written only then, so a full disk can
  // first show up here.
  const bool closed = std::fclose(file) == 0;
  // A partial file is removed so that no cut-off recipe stays behind under the job's name. Failure
  // to remove it is ignored in favour of the write error.
  if (!written || !closed) {
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return scheduler_error(Kind::StorageError, std::error_code(written ? errno : saved, std::generic_category()).message());
  }
  return {};
}

}  // namespace tovan::scheduler
