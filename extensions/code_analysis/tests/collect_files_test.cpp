// Which files the folder walk yields: depth limits, hidden entries, ignore files inside
// and above the root, links, and the parsing of many files at once.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tovan/code_analysis/collect_files.hpp>
#include <tovan/code_analysis/parse_files.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::code_analysis {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// folder and no files left from another.
class Walk : public ::testing::Test {
protected:
  // Creates missing parent folders first, because an output stream creates only the file; the
  // first call therefore creates `root` too.
  void write(const fs::path& relative, const std::string& text = "x\n") {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  std::vector<std::string> walk(const fs::path& from, std::uint32_t depth) {
    std::vector<std::string> out;
    // Paths are made relative to `from`, so expected names do not depend on the temporary folder.
    // The order of the result is kept, so the comparisons check order as well.
    for (const auto& p : collect_files(from, depth)) out.push_back(p.lexically_relative(from).string());
    return out;
  }
  os::TempFolder folder = os::TempFolder::create().value();
  // Must be declared after `folder`, from which it is initialised. Lying one level down leaves
  // room for a test to put files above the repository.
  fs::path root = folder.path() / "repo";
};

using Names = std::vector<std::string>;

TEST_F(Walk, DepthCountsFromTheRoot) {
  write("a.rs");
  write("one/b.rs");
  write("one/two/c.rs");
  write("one/two/three/d.rs");
  // A depth of 1 reaches only files directly in the root, 3 adds two levels of folders, and 0 sets
  // no limit.
  EXPECT_EQ(walk(root, 1), (Names{"a.rs"}));
  EXPECT_EQ(walk(root, 3), (Names{"a.rs", "one/b.rs", "one/two/c.rs"}));
  EXPECT_EQ(walk(root, 0), (Names{"a.rs", "one/b.rs", "one/two/c.rs", "one/two/three/d.rs"}));
}

TEST_F(Walk, HiddenIgnoredAndLinkedEntriesAreSkipped) {
  // The `.git` folder marks `root` as a repository, and its `info/exclude` is one more source of
  // ignore rules, here dropping `src/excluded.py`.
  fs::create_directories(root / ".git" / "info");
  std::ofstream(root / ".git" / "info" / "exclude") << "excluded.py\n";
  write(".gitignore", "build/\n*.log\n");
  write("src/.ignore", "secret.rs\n");
  write("src/main.rs");
  write("src/secret.rs");
  write("src/run.log");
  write("src/excluded.py");
  write("build/out.rs");
  write(".hidden/h.rs");
  write(".dot.rs");
  write("deep/.gitignore", "!keep.rs\nskip.rs\n");
  write("deep/skip.rs");
  write("deep/keep.rs");
  fs::create_symlink(root / "src", root / "src_link");
  fs::create_symlink(root / "src/main.rs", root / "main_link.rs");
  // A link to itself never resolves to a file or folder, so the walk has to pass over it without
  // failing.
  fs::create_symlink(root / "loop", root / "loop");
  EXPECT_EQ(walk(root, 0), (Names{"deep/keep.rs", "src/main.rs"}));
  // Rules of folders above the root still hold.
  EXPECT_EQ(walk(root / "src", 0), (Names{"main.rs"}));
}

TEST_F(Walk, GitignoreCountsOnlyInsideARepository) {
  write(".gitignore", "a.rs\n");
  // With no `.git` folder here, `.gitignore` has no effect and `a.rs` stays, while `.ignore` still
  // applies and removes `b.rs`.
  write(".ignore", "b.rs\n");
  write("a.rs");
  write("b.rs");
  write("c.rs");
  EXPECT_EQ(walk(root, 0), (Names{"a.rs", "c.rs"}));
}

TEST_F(Walk, IgnoreFilesAboveTheRepositoryDoNotCount) {
  // Written beside the repository, not in it: the `.git` folder in `root` ends the upward search
  // for rules, so `a.rs` is still listed.
  std::ofstream(folder.path() / ".gitignore") << "a.rs\n";
  fs::create_directories(root / ".git");
  write("a.rs");
  write("b.rs");
  EXPECT_EQ(walk(root, 0), (Names{"a.rs", "b.rs"}));
  EXPECT_EQ(walk(root / ".", 0), (Names{"a.rs", "b.rs"}));
}

TEST_F(Walk, PooledParsingKeepsThePathOrder) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 200; ++i) {
    const std::string name = i % 7 == 0 ? "f" + std::to_string(i) + ".bin" : "f" + std::to_string(i) + ".py";
    write(name, "def f" + std::to_string(i) + "(): pass\n");
    paths.push_back(root / name);
  }
  const auto pooled = parse_files(paths);
  const auto single = parse_files(paths, 1);
  // The multiples of 7 from 0 to 196 are 29 names ending in `.bin`, which give no record, so 171
  // remain.
  ASSERT_EQ(pooled.size(), 200u - 29u);
  ASSERT_EQ(single.size(), pooled.size());
  // Advances only for `.py` names, so it indexes the records while `i` indexes the files: at `i` =
  // 8, with 0 and 7 skipped, it is 6.
  std::size_t at = 0;
  for (int i = 0; i < 200; ++i) {
    if (i % 7 == 0) continue;
    EXPECT_EQ(pooled[at].path, root / ("f" + std::to_string(i) + ".py"));
    EXPECT_EQ(pooled[at].functions.at(0).name, "f" + std::to_string(i));
    EXPECT_EQ(single[at].path, pooled[at].path);
    ++at;
  }
}

}  // namespace
}  // namespace tovan::code_analysis
