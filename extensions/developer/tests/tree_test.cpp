/*
 * Runs build_tree on small folder trees and compares the whole printed text, so order, indentation
 * and counts are checked at once. The fixture gives each test its own temporary folder; its tree()
 * helper resolves paths such as "proj" against that folder and returns the text of a successful
 * answer. Error answers are tested by calling build_tree directly.
 */
#include "tovan/developer/tree.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tovan/os/temp_file.hpp>

namespace tovan::developer {
namespace {

namespace fs = std::filesystem;

std::string tree_text(const mcp::CallToolResult& r) { return r.content.at(0).at("text").get<std::string>(); }

void put_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string lines(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "x\n";
  return out;
}

class Tree : public ::testing::Test {
protected:
  os::TempFolder tmp = os::TempFolder::create().value();
  fs::path root = tmp.path() / "proj";
  void SetUp() override { fs::create_directories(root); }
  std::string tree(std::string path, std::uint32_t depth = 2) {
    auto r = build_tree({std::move(path), depth}, tmp.path());
    // A result that leaves is_error unset counts as a failure here: success has to be stated as
    // false.
    EXPECT_FALSE(r.is_error.value_or(true)) << tree_text(r);
    return tree_text(r);
  }
};

TEST(FormatCount, ThousandsRoundDown) {
  EXPECT_EQ(format_count(0), "[0]");
  EXPECT_EQ(format_count(999), "[999]");
  EXPECT_EQ(format_count(1000), "[1K]");
  EXPECT_EQ(format_count(1999), "[1K]");
  EXPECT_EQ(format_count(25000), "[25K]");
}

TEST_F(Tree, FoldersFirstWithSummedCounts) {
  put_file(root / "src/main.rs", lines(120));
  put_file(root / "src/util/io.rs", lines(1500));
  put_file(root / "README.md", lines(40));
  put_file(root / "B.txt", "b");
  put_file(root / "bin.dat", std::string("\xff\x00\x01\n", 4));
  // src/ holds 120 + 1500 = 1620 lines, shown as 1K. Folders come first; files follow in byte
  // order, so capitals precede bin.dat. The unterminated line in B.txt counts as one, and the
  // binary file counts as 0 despite its newline.
  EXPECT_EQ(tree("proj"),
            "src/  [1K]\n"
            "  util/  [1K]\n"
            "    io.rs  [1K]\n"
            "  main.rs  [120]\n"
            "B.txt  [1]\n"
            "README.md  [40]\n"
            "bin.dat  [0]\n");
}

TEST_F(Tree, DepthLimitsTheWalk) {
  put_file(root / "a/b/c/d.txt", "1\n2\n");
  put_file(root / "a/top.txt", "1\n");
  // At depth 1, b/ is listed but not entered, so its count is 0 and a/ counts top.txt alone. Depth
  // 0 sets no limit, and a/ becomes 2 + 1 = 3.
  EXPECT_EQ(tree("proj", 1), "a/  [1]\n  b/  [0]\n  top.txt  [1]\n");
  EXPECT_EQ(tree("proj", 0), "a/  [3]\n  b/  [2]\n    c/  [2]\n      d.txt  [2]\n  top.txt  [1]\n");
}

TEST_F(Tree, HiddenIgnoredAndLinkedEntriesAreLeftOut) {
  put_file(root / ".hidden/x.txt", "x");
  put_file(root / ".env", "x");
  put_file(root / ".gitignore", "*.log\nbuild/\n");
  put_file(root / "build/out.txt", "x");
  put_file(root / "run.log", "x");
  put_file(root / "sub/.ignore", "secret.txt\n");
  put_file(root / "sub/secret.txt", "x");
  put_file(root / "sub/kept.txt", "x");
  fs::create_symlink(root / "sub", root / "link");
  // The folder above the start also has rules that apply.
  put_file(tmp.path() / ".gitignore", "skipped.md\n");
  put_file(root / "skipped.md", "x");
  // sub/ counts 1 because secret.txt is left out of the sum as well as the listing.
  EXPECT_EQ(tree("proj"), "sub/  [1]\n  kept.txt  [1]\n");

  fs::create_directories(root / "empty");
  EXPECT_EQ(tree("proj/empty"), "(empty directory)");
}

TEST_F(Tree, PathErrorsNameTheResolvedPath) {
  put_file(root / "file.txt", "x");
  auto missing = build_tree({"proj/none", 2}, tmp.path());
  EXPECT_TRUE(missing.is_error.value_or(false));
  EXPECT_EQ(tree_text(missing), "Path does not exist: " + (root / "none").string());
  auto file = build_tree({"proj/file.txt", 2}, tmp.path());
  EXPECT_TRUE(file.is_error.value_or(false));
  EXPECT_EQ(tree_text(file), "Path is not a directory: " + (root / "file.txt").string());
}

}  // namespace
}  // namespace tovan::developer
