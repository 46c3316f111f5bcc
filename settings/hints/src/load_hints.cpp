/*
 * Collects the hint texts that apply to a working directory and joins them into one string. The
 * short load_hints overload fills in the configured file names and the environment's folders, then
 * calls the full one. That one finds the git root, builds the chain of folders from there down to
 * the working directory, and passes each existing hint file to read_hint_file. Global texts come
 * before project texts, and project folders run outermost first, so the text nearest the working
 * directory comes last.
 */
#include "tovan/hints/load_hints.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include <tovan/config/paths.hpp>
#include <tovan/hints/context_file_names.hpp>
#include <tovan/hints/ignore_matcher.hpp>
#include <tovan/hints/import_files.hpp>

namespace tovan::hints {
namespace {

namespace fs = std::filesystem;

// Follows links and treats a failed status as no file. Only folders are rejected, so a pipe passes
// here and is left to the reader.
bool is_file_like(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// Gives nothing for the filesystem root or a one-part relative path such as "a". That is what ends
// the climbing loops in find_git_root and folder_chain.
std::optional<fs::path> parent_of(const fs::path& folder) {
  if (!folder.has_relative_path()) {
    return std::nullopt;
  }
  fs::path parent = folder.parent_path();
  if (parent.empty() || parent == folder) {
    return std::nullopt;
  }
  return parent;
}

}  // namespace

HintLocations HintLocations::from_environment() {
  HintLocations out;
  if (auto dir = config::paths::Paths::dir(config::paths::DirType::Config)) {
    out.config_dir = *dir;
  }
  if (auto dir = config::paths::Paths::dir(config::paths::DirType::AgentsRoot)) {
    out.agents_dir = *dir;
  }
  return out;
}

std::optional<std::filesystem::path> find_git_root(const std::filesystem::path& start) {
  fs::path folder = start;
  while (true) {
    std::error_code ec;
    // Either a folder or a plain file named ".git" counts. An error reads as "not there", and the
    // climb goes on.
    if (fs::exists(folder / ".git", ec)) {
      return folder;
    }
    auto parent = parent_of(folder);
    if (!parent) {
      return std::nullopt;
    }
    folder = std::move(*parent);
  }
}

std::vector<std::filesystem::path> folder_chain(const std::filesystem::path& working_dir,
                                                const std::optional<std::filesystem::path>& root) {
  if (!root) {
    return {working_dir};
  }
  std::vector<fs::path> chain;
  std::optional<fs::path> folder = working_dir;
  // Climbs from the working directory, so the order is reversed afterwards: with root /r and
  // working directory /r/a/b this pushes /r/a/b, /r/a, /r and returns /r, /r/a, /r/a/b.
  while (folder) {
    chain.push_back(*folder);
    if (*folder == *root) {
      break;
    }
    folder = parent_of(*folder);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::optional<std::string> load_hints(const std::filesystem::path& working_dir, const std::vector<std::string>& names,
                                      const HintLocations& locations) {
  auto root = find_git_root(working_dir);
  auto chain = folder_chain(working_dir, root);

  IgnoreMatcher project_ignore(working_dir);
  for (const auto& folder : chain) {
    if (is_file_like(folder / ".gitignore")) {
      (void)project_ignore.add_file(folder / ".gitignore");
    }
  }

  std::vector<fs::path> global_files;
  if (locations.config_dir) {
    for (const auto& name : names) {
      global_files.push_back(*locations.config_dir / name);
    }
  }
  if (locations.agents_dir && std::find(names.begin(), names.end(), "AGENTS.md") != names.end()) {
    global_files.push_back(*locations.agents_dir / "AGENTS.md");
  }
  std::vector<std::string> global_texts;
  for (const auto& file : global_files) {
    if (!is_file_like(file)) {
      continue;
    }
    import_files::InProgress in_progress;
    // A global file may import only from its own folder, and its matcher is given no patterns, so
    // the project's .gitignore files have no say here.
    std::string text = import_files::read_hint_file(file, file.parent_path(), in_progress, IgnoreMatcher(file.parent_path()));
    if (!text.empty()) {
      global_texts.push_back(std::move(text));
    }
  }

  const fs::path& boundary = root ? *root : working_dir;
  std::vector<std::string> project_texts;
  for (const auto& folder : chain) {
    for (const auto& name : names) {
      fs::path file = folder / name;
      if (!is_file_like(file)) {
        continue;
      }
      import_files::InProgress in_progress;
      std::string text = import_files::read_hint_file(file, boundary, in_progress, project_ignore);
      if (!text.empty()) {
        project_texts.push_back(std::move(text));
      }
    }
  }

  std::string out;
  if (!global_texts.empty()) {
    out = "\n### Global Hints\nThese are my global tovan hints.\n" + fmt::format("{}", fmt::join(global_texts, "\n"));
  }
  if (!project_texts.empty()) {
    if (!out.empty()) {
      out += "\n\n";
    }
    out += "### Project Hints\nThese are hints for working on the project in this directory.\n" +
           fmt::format("{}", fmt::join(project_texts, "\n"));
  }
  // Files that are missing or read as empty add no heading, so a caller gets nullopt rather than a
  // bare title.
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> load_hints(const std::filesystem::path& working_dir) {
  return load_hints(working_dir, context_file_names(), HintLocations::from_environment());
}

}  // namespace tovan::hints
