/*
 * Finds a recipe in a GitHub repository and brings it to local disk as text together with its
 * folder. fetch_recipe_from_github drives the work: it makes sure `gh` is logged in, has download
 * keep a clone in the temporary folder and unpack the recipe's folder next to it, then reads the
 * recipe file from there. The clone stays on disk between calls, so a later call normally needs
 * only a fetch. Folder names built from outside text pass through safe_temp_folder, and failures
 * travel back as Result values.
 */
#include "tovan/cli/recipes/github_recipe.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/cli/recipes/print_recipe.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/os/tar_archive.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/output/style.hpp"
#include "tovan/output/terminal_text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::recipes {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsafeName = "Recipe name does not map to a safe temporary directory";

// Every git command line starts with these, so a repository's own settings cannot run
// programs of its choosing.
std::vector<std::string> git_command(std::initializer_list<std::string> args) {
  // The `-c` options must stand before the subcommand, because git reads them as its own settings
  // only there; that is why args is appended at the end.
  std::vector<std::string> argv{"git", "-c", "safe.bareRepository=explicit", "-c", "core.fsmonitor=false"};
  argv.insert(argv.end(), args);
  return argv;
}

// Runs with the program's own streams; true on exit status 0, an error when it cannot
// be started.
os::Result<bool> run_shared(std::vector<std::string> argv, std::optional<fs::path> folder = std::nullopt,
                            os::Stdio in = os::Stdio::Null) {
  os::SpawnOptions options;
  options.argv = std::move(argv);
  options.working_folder = std::move(folder);
  options.stdin_mode = in;
  TOVAN_TRY(auto child, os::ChildProcess::spawn(options));
  TOVAN_TRY(auto status, child.wait());
  // A child that ran and failed yields false rather than an error, so callers test both the Result
  // and the bool inside it.
  return status.success();
}

Result<std::string> read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal can interrupt the read before data arrives; without the retry it would end the
      // whole download.
      if (errno == EINTR) continue;
      return fail(std::error_code(errno, std::generic_category()).message());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A folder that does not exist is no error, since remove_all then just removes nothing.
Result<void> remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return fail(fmt::format("Failed to remove {}: {}", folder.string(), ec.message()));
  return {};
}

Result<fs::path> temp_root() {
  const fs::path t = os::temp_folder();
  std::error_code ec;
  fs::create_directories(t, ec);
  if (ec) return fail(fmt::format("Failed to create {}: {}", t.string(), ec.message()));
  return t;
}

// One attempt: clone when needed, refresh, export the recipe's folder into its download
// folder and list what came.
Result<fs::path> download(std::string_view recipe_name, std::string_view repo) {
  TOVAN_TRY(auto t, temp_root());
  TOVAN_TRY(auto clone, clone_folder_for_repo(t, repo));
  std::error_code ec;
  // The error_code overload keeps exists from throwing; a check that fails counts as no clone, and
  // cloning is tried.
  if (!fs::exists(clone / ".git", ec)) {
    auto cloned = run_shared({"gh", "repo", "clone", std::string(repo), clone.string()}, t);
    if (!cloned || !*cloned) return fail(fmt::format("Failed to clone repo: {}", repo));
  }
  // A reused clone still has the origin/main of its last fetch, and the archive below reads that
  // ref, so skipping this would export old files. The clone's working tree is not used, so nothing
  // has to be checked out or merged.
  auto fetched = run_shared(git_command({"fetch", "origin"}), clone);
  if (!fetched || !*fetched) return fail(fmt::format("Failed to fetch at {}", clone.string()));

  TOVAN_TRY(auto t2, temp_root());
  TOVAN_TRY(auto download_dir, safe_temp_folder(t2, recipe_name));
  // Starts from an empty folder: otherwise a recipe file since deleted on main would survive from
  // an earlier download and be found.
  if (fs::exists(download_dir, ec)) {
    TOVAN_TRY_VOID(remove_folder(download_dir));
  }
  fs::create_directories(download_dir, ec);
  if (ec) return fail(fmt::format("Failed to create {}: {}", download_dir.string(), ec.message()));

  os::SpawnOptions options;
  // Naming the tree as `origin/main:<name>` makes the archive's paths relative to the recipe's own
  // folder, so `recipe.yaml` lands directly in download_dir, where the caller looks for it.
  options.argv = git_command({"archive", "origin/main:" + std::string(recipe_name)});
  options.working_folder = clone;
  options.stdin_mode = os::Stdio::Null;
  options.stdout_mode = os::Stdio::Pipe;
  auto child = os::ChildProcess::spawn(options);
  if (!child) return fail(child.error().display());
  os::UniqueFd out = child->take_stdout();
  if (!out) return fail("Failed to capture stdout from git archive");
  // The pipe must be drained before waiting: a child with more output than the pipe holds would
  // block on writing while this side blocked on its exit.
  TOVAN_TRY(auto bytes, read_to_end(out.get()));
  // A folder missing on main leaves the download folder empty; git has said why.
  (void)child->wait();
  if (auto unpacked = os::unpack_tar(bytes, download_dir); !unpacked) return fail(unpacked.error().display());

  print_out(output::out_style("Files downloaded from github:", output::Style::Bold) + "\n");
  fs::directory_iterator it(download_dir, ec);
  if (ec) return fail(fmt::format("Failed to list {}: {}", download_dir.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(fmt::format("Failed to list {}: {}", download_dir.string(), ec.message()));
    std::error_code se;
    // The names come from the repository.
    if (fs::is_regular_file(it->path(), se)) print_out("  - " + output::clean_display_line(it->path().native()) + "\n");
  }
  return download_dir;
}

Result<std::string> read_file(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(std::error_code(errno, std::generic_category()).message());
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  if (!base::is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

}  // namespace

// A setting that cannot be read counts as no repository, and locate_recipe then returns its local
// miss.
std::optional<std::string> github_recipe_repo() {
  auto value = config::Config::global().get_param<std::string>("TOVAN_RECIPE_GITHUB_REPO");
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Asks `gh` for its login state first and starts the interactive login only when that reports
// failure. The two ways to fail stay apart: an error means `gh` could not be run, false means it
// ran and refused.
Result<void> require_gh_login() {
  auto status = run_shared({"gh", "auth", "status"});
  if (!status) return fail("Failed to run `gh auth status`. Make sure you have `gh` installed.");
  if (*status) return {};
  print_out("GitHub CLI is not authenticated. Launching `gh auth login`...\n");
  // The login asks the user questions, so it needs the real standard input instead of run_shared's
  // default null one.
  auto login = run_shared({"gh", "auth", "login", "--git-protocol", "https"}, std::nullopt, os::Stdio::Inherit);
  if (!login) return fail("Failed to run `gh auth login`");
  if (!*login) return fail("Failed to authenticate using GitHub CLI.");
  return {};
}

// Turns outside text into exactly one path component under parent, or fails. ASCII letters,
// digits, `-`, `.` and `_` are kept, each slash or backslash becomes two underscores, and any
// other character becomes one: "team/my recipe" gives "team__my_recipe". An empty name becomes
// "_", while a name of only dots and spaces, such as "..", is refused.
Result<fs::path> safe_temp_folder(const fs::path& parent, std::string_view name) {
  if (!name.empty() && name.find_first_not_of(". ") == std::string_view::npos) return fail(kUnsafeName);
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t before = i;
    const char32_t c = base::next_code_point(name, i);
    // Guarantees progress when the decoder does not advance; otherwise the loop would never end.
    if (i == before) ++i;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_') {
      out += static_cast<char>(c);
    } else if (c == '/' || c == '\\') {
      out += "__";
    } else {
      out += '_';
    }
  }
  if (out.empty()) out = "_";
  if (out.back() == '.' || out == "." || out == "..") return fail(kUnsafeName);
  const fs::path component(out);
  // Last check that joining cannot leave parent: a component with a root or a parent part would
  // replace parent or reach into another folder.
  if (component.has_root_path() || component.has_parent_path() || component.filename() != component) {
    return fail(kUnsafeName);
  }
  return parent / component;
}

// Needs at least one slash, as in "owner/repo", which maps to "owner__repo". The same repository
// gives the same folder each time, which lets download reuse a clone and the retry below find the
// one to delete.
Result<fs::path> clone_folder_for_repo(const fs::path& parent, std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return fail("Invalid repository name format");
  return safe_temp_folder(parent, fmt::format("{}/{}", repo.substr(0, slash), repo.substr(slash + 1)));
}

Result<recipe::LocatedRecipe> fetch_recipe_from_github(std::string_view recipe_name, std::string_view repo) {
  print_out(fmt::format("📦 Looking for recipe \"{}\" in github repo: {}\n", recipe_name, repo));
  TOVAN_TRY_VOID(require_gh_login());
  auto folder = download(recipe_name, repo);
  // Any failure of the first attempt is answered by deleting the clone and trying once more from
  // nothing, which recovers from a damaged clone. A second failure is returned to the caller.
  if (!folder) {
    TOVAN_TRY(auto t, temp_root());
    TOVAN_TRY(auto clone, clone_folder_for_repo(t, repo));
    std::error_code ec;
    if (fs::exists(clone, ec)) {
      TOVAN_TRY_VOID(remove_folder(clone));
    }
    folder = download(recipe_name, repo);
    TOVAN_TRY_VOID(folder);
  }
  // The order decides: when both files exist, `recipe.yaml` wins and `recipe.json` is not read.
  for (const char* ext : {"yaml", "json"}) {
    const fs::path file = *folder / fmt::format("recipe.{}", ext);
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    TOVAN_TRY(auto text, read_file(file));
    print_out(fmt::format("⬇️  Retrieved recipe file: {}\n", file.filename().string()));
    return recipe::LocatedRecipe{std::move(text), *folder, file};
  }
  return fail(fmt::format("No recipe file found in {} (looked for extensions: [\"yaml\", \"json\"])", folder->string()));
}

}  // namespace tovan::cli::recipes
