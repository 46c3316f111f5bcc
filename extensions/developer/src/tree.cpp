/*
 * Lists a directory as indented text with line counts, leaving out ignored, hidden and linked
 * entries. build_tree checks the start path, gathers the ignore rules that apply from outside and
 * lets walk fill a TreeNode recursively. compute_total must run before render_tree, which prints
 * the total_lines it stores. Only a bad start path gives an error result; trouble further down
 * shortens the listing or counts as 0 lines.
 */
#include "tovan/developer/tree.hpp"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include <tovan/base/text.hpp>
#include <tovan/hints/ignore_matcher.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/os/environment.hpp>

#include "tovan/developer/tool_args.hpp"

namespace tovan::developer {

namespace fs = std::filesystem;

json::Result<TreeParams> TreeParams::from_json(const json::Node& node) {
  json::ObjectReader r(node, "struct TreeParams");
  TreeParams out;
  out.path = r.required<std::string>("path");
  out.depth = r.defaulted<std::uint32_t>("depth", 2);
  return r.finish(std::move(out));
}

// Stores the sum in each folder on the way back up, so one call on the root fills in the whole
// tree.
std::uint64_t TreeNode::compute_total() {
  std::uint64_t total = 0;
  for (auto& [name, child] : dirs) total += child.compute_total();
  for (const auto& [name, lines] : files) total += lines;
  total_lines = total;
  return total;
}

// Thousands are rounded down: 999 gives [999] and 1999 gives [1K].
std::string format_count(std::uint64_t count) {
  if (count < 1000) return fmt::format("[{}]", count);
  return fmt::format("[{}K]", count / 1000);
}

void render_tree(const TreeNode& node, std::size_t level, std::string& out) {
  const std::string indent(level * 2, ' ');
  for (const auto& [name, child] : node.dirs) {
    out += fmt::format("{}{}/  {}\n", indent, name, format_count(child.total_lines));
    render_tree(child, level + 1, out);
  }
  for (const auto& [name, lines] : node.files) out += fmt::format("{}{}  {}\n", indent, name, format_count(lines));
}

namespace {

using Matchers = std::vector<std::shared_ptr<const hints::IgnoreMatcher>>;

// A matcher over the ignore files of one folder (.gitignore, then .ignore), or none.
std::shared_ptr<const hints::IgnoreMatcher> folder_matcher(const fs::path& folder) {
  auto matcher = std::make_shared<hints::IgnoreMatcher>(folder);
  matcher->add_file(folder / ".gitignore");
  matcher->add_file(folder / ".ignore");
  if (matcher->empty()) return nullptr;
  return matcher;
}

// The rules that apply before the walk starts: the user's global git ignore file, the
// repository's exclude file, and the ignore files of every folder above the start.
Matchers outer_matchers(const fs::path& start) {
  Matchers out;
  const auto& env = os::process_environment();
  fs::path global;
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    global = fs::path(*xdg) / "git" / "ignore";
  } else if (auto home = env.get("HOME"); home && !home->empty()) {
    global = fs::path(*home) / ".config" / "git" / "ignore";
  }
  std::vector<fs::path> ancestors;
  for (fs::path p = start.parent_path(); !p.empty(); p = p.parent_path()) {
    ancestors.push_back(p);
    // The parent of "/" is "/" again, so without this the loop would not end. A relative start
    // ends on the empty path instead.
    if (p == p.root_path()) break;
  }
  std::error_code ec;
  std::optional<fs::path> repo;
  // The start folder is tried first, then its parents from the nearest up, so a nested repository
  // wins over the one around it.
  if (fs::exists(start / ".git", ec)) repo = start;
  for (const auto& p : ancestors) {
    if (repo) break;
    if (fs::exists(p / ".git", ec)) repo = p;
  }
  if (!global.empty()) {
    // The global file does not lie in the tree it applies to, so its rules are anchored at the
    // repository or, outside one, at the start folder.
    auto m = std::make_shared<hints::IgnoreMatcher>(repo ? *repo : start);
    if (m->add_file(global) && !m->empty()) out.push_back(std::move(m));
  }
  if (repo) {
    auto m = std::make_shared<hints::IgnoreMatcher>(*repo);
    if (m->add_file(*repo / ".git" / "info" / "exclude") && !m->empty()) out.push_back(std::move(m));
  }
  // The list runs from the nearest folder up, so it is reversed to put the outermost rules first.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (auto m = folder_matcher(*it)) out.push_back(std::move(m));
  }
  return out;
}

bool ignored(const Matchers& matchers, const fs::path& path, bool is_dir) {
  for (const auto& m : matchers) {
    if (m->is_ignored(path, is_dir)) return true;
  }
  return false;
}

// Gives 0 for a file that cannot be read or is not valid UTF-8; walk still lists such a file.
std::uint64_t file_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return 0;
  const std::string content = std::move(buffer).str();
  if (!base::is_valid_utf8(content)) return 0;
  return line_count(content);
}

std::string component_text(const fs::path& name) { return base::to_valid_utf8(name.native()); }

// `level` is the level of the folder's entries (the start folder's own are level 1).
void walk(const fs::path& folder, TreeNode& node, std::uint32_t level, std::uint32_t max_level, Matchers matchers) {
  // The list is this call's own copy, so rules added here reach the subfolders but not the
  // siblings of this folder.
  if (auto own = folder_matcher(folder)) matchers.push_back(std::move(own));
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    const fs::path name = entry.path().filename();
    if (name.native().starts_with('.')) continue;
    std::error_code sec;
    // Does not follow links, so a link is seen as one and skipped, and a loop of links cannot trap
    // the walk.
    const fs::file_status status = entry.symlink_status(sec);
    if (sec || fs::is_symlink(status)) continue;
    const bool is_dir = fs::is_directory(status);
    if (ignored(matchers, entry.path(), is_dir)) continue;
    if (is_dir) {
      // The entry is made before the depth check, so a folder at the limit is still listed, with a
      // count of 0.
      TreeNode& child = node.dirs[component_text(name)];
      if (max_level == 0 || level < max_level) walk(entry.path(), child, level + 1, max_level, matchers);
    } else {
      node.files[component_text(name)] = file_lines(entry.path());
    }
  }
}

}  // namespace

mcp::CallToolResult build_tree(const TreeParams& params, const std::optional<fs::path>& working_dir) {
  const fs::path root = resolve_path(params.path, working_dir);
  std::error_code ec;
  // Follows links, unlike the check in walk, so a start path that is a link to a folder is
  // accepted.
  const fs::file_status status = fs::status(root, ec);
  if (!fs::exists(status)) return text_result(fmt::format("Path does not exist: {}", root.string()), true);
  if (!fs::is_directory(status)) return text_result(fmt::format("Path is not a directory: {}", root.string()), true);

  TreeNode tree;
  // The walk counts levels from 1: depth 2 gives max_level 3, so three levels of entries are
  // listed and folders on the third are not opened. A 0 stays 0, which walk takes as no limit.
  const std::uint32_t max_level = params.depth == 0 ? 0 : params.depth + 1;
  walk(root, tree, 1, max_level, outer_matchers(root));
  tree.compute_total();
  std::string out;
  render_tree(tree, 0, out);
  if (out.empty()) out = "(empty directory)";
  return text_result(std::move(out), false);
}

}  // namespace tovan::developer
