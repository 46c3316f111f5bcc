/*
 * Turns a set of analysed files into a text report: a header with totals, a line of language
 * shares, and an indented tree. render_directory_overview adds up the counts itself, then the
 * paths are split into components below the root, sorted, folded recursively into nodes and
 * printed depth first. The sort has to come before the fold, because folding groups neighbouring
 * entries only. The entries point into the caller's vector, so it must outlive them.
 */
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include <fmt/format.h>

#include "tovan/code_analysis/views.hpp"

namespace tovan::code_analysis {
namespace {

namespace fs = std::filesystem;

struct TreeEntry {
  std::vector<std::string> components;
  const FileAnalysis* file = nullptr;
};

struct TreeNode {
  std::string name;
  bool folder = false;
  std::vector<TreeNode> children;
  std::uint64_t lines = 0;
  std::size_t functions = 0;
  std::size_t classes = 0;
};

// Gives no value for a path outside the root or equal to it. Root `src` and path `src/a/b.cpp`
// give {a, b.cpp}; whole components are compared, so `src2/b.cpp` is not under `src`.
std::optional<std::vector<std::string>> components_under(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (r != root.end()) return std::nullopt;
  std::vector<std::string> out;
  for (; p != path.end(); ++p) {
    if (!p->empty()) out.push_back(p->string());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<TreeEntry> collect_tree_entries(const std::vector<FileAnalysis>& files, const fs::path& root) {
  std::vector<TreeEntry> entries;
  for (const auto& f : files) {
    if (auto parts = components_under(f.path, root)) entries.push_back({std::move(*parts), &f});
  }
  // Component-wise order puts paths with the same leading folders next to one another, which
  // build_tree relies on.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TreeEntry& a, const TreeEntry& b) { return a.components < b.components; });
  return entries;
}

// Handles one level: component d names the node, and a run of entries sharing a folder name
// recurses with d + 1. At d = 0, a.cpp, x/b.cpp and x/c.cpp become folder x with two children,
// then file a.cpp.
std::vector<TreeNode> build_tree(std::span<const TreeEntry> entries, std::size_t d) {
  std::vector<TreeNode> nodes;
  std::size_t i = 0;
  while (i < entries.size()) {
    const auto& e = entries[i];
    if (e.components.size() <= d) {
      ++i;
      continue;
    }
    if (e.components.size() == d + 1) {
      nodes.push_back({e.components[d], false, {}, e.file->line_count, e.file->functions.size(),
                       e.file->classes.size()});
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].components.size() > d + 1 &&
           entries[end].components[d] == e.components[d]) {
      ++end;
    }
    // A folder's counts stay at zero; render_tree prints counts for files alone.
    TreeNode folder{e.components[d], true, build_tree(entries.subspan(i, end - i), d + 1)};
    nodes.push_back(std::move(folder));
    i = end;
  }
  std::stable_sort(nodes.begin(), nodes.end(), [](const TreeNode& a, const TreeNode& b) {
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  return nodes;
}

void render_tree(std::string& out, const std::vector<TreeNode>& nodes, std::size_t k) {
  const std::string indent(2 * k, ' ');
  for (const auto& n : nodes) {
    if (n.folder) {
      out += fmt::format("{}{}/\n", indent, n.name);
      render_tree(out, n.children, k + 1);
      continue;
    }
    out += fmt::format("{}{} [{}L, {}F", indent, n.name, n.lines, n.functions);
    if (n.classes > 0) out += fmt::format(", {}C", n.classes);
    out += "]\n";
  }
}

}  // namespace

// Falls back to the whole path when it lies outside the root or is the root itself, so there is
// still something to show.
fs::path display_path(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  if (r != root.end() || p == path.end()) return path;
  fs::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return rest;
}

std::string render_directory_overview(const std::vector<FileAnalysis>& files, const fs::path& root,
                                      std::uint32_t max_depth, std::size_t files_found) {
  std::uint64_t lines = 0;
  std::size_t functions = 0;
  std::size_t classes = 0;
  std::vector<std::pair<std::string_view, std::uint64_t>> by_language;
  for (const auto& f : files) {
    lines += f.line_count;
    functions += f.functions.size();
    classes += f.classes.size();
    if (f.language.empty() || f.line_count == 0) continue;
    auto it = std::find_if(by_language.begin(), by_language.end(), [&](const auto& l) { return l.first == f.language; });
    if (it == by_language.end()) {
      by_language.emplace_back(f.language, f.line_count);
    } else {
      it->second += f.line_count;
    }
  }
  // Zero stands for no limit. The value is only quoted in the header; it does not filter the tree
  // here.
  const std::string depth = max_depth != 0 ? fmt::format("depth={}", max_depth) : std::string("unlimited");
  std::string out = fmt::format("{} files, {}L, {}F, {}C ({})\n", files.size(), lines, functions, classes, depth);
  // The comparison also keeps the unsigned subtraction from wrapping when fewer files were found
  // than analysed.
  if (files_found > files.size()) out += fmt::format("({} files skipped: no parser)\n", files_found - files.size());
  if (!by_language.empty()) {
    std::stable_sort(by_language.begin(), by_language.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string line;
    for (const auto& [name, count] : by_language) {
      if (!line.empty()) line += " | ";
      // A listed language has at least one line, so the divisor is above zero. The cast below
      // truncates: 2 of 3 lines shows as 66%.
      const double share = static_cast<double>(count) / static_cast<double>(lines) * 100.0;
      line += fmt::format("{} {}%", name, static_cast<std::uint64_t>(share));
    }
    out += line + "\n";
  }
  out += "\n";
  const auto entries = collect_tree_entries(files, root);
  render_tree(out, build_tree(entries, 0), 0);
  return out;
}

}  // namespace tovan::code_analysis
