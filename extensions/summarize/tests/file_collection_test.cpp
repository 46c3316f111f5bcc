// Which files a summary reads, in which order, and the refusals that end the call.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tovan/os/temp_file.hpp>
#include <tovan/summarize/file_collection.hpp>

namespace tovan::summarize {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder. The working folder is a subfolder of it, which leaves
// room for files that lie outside the working folder yet are still temporary. It does not exist
// until the first write() creates it.
class FileCollection : public ::testing::Test {
protected:
  // Binary mode keeps the bytes as given, which the size and line checks rely on. The stream is a
  // temporary, so the file is closed before write() returns.
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  // The collected paths relative to the working folder.
  std::vector<std::string> names(const std::vector<CollectedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(fs::relative(f.path, fs::canonical(root)).string());
    return out;
  }
  // Must stay declared before root, whose initializer reads it.
  os::TempFolder folder = os::TempFolder::create().value();
  fs::path root = folder.path() / "work";
};

TEST_F(FileCollection, FoldersAreWalkedInByteOrderWithIgnoredLinkedAndBinaryFilesLeftOut) {
  write("b.txt", "b\n");
  write("A.txt", "A");
  write("a/z.txt", "z\nz\n");
  write("a.txt", "");
  write("logs/x.log", "log\n");
  write(".git/HEAD", "ref\n");
  // The length is passed because the text holds a zero byte; without it the string would end after
  // two bytes.
  write("bin.dat", std::string("\xff\xfe\x00", 3));
  write(".gitignore", "*.log\n");
  fs::create_symlink(root / "b.txt", root / "link.txt");
  // One byte over the limit is left out, while edge.txt at exactly the limit is kept.
  write("big.txt", std::string(kMaxFileSize + 1, 'x'));
  write("edge.txt", std::string(kMaxFileSize, 'y'));

  auto files = collect_files(root.string(), {"."}, std::nullopt);
  ASSERT_TRUE(files) << files.error();
  // Order is by entry name within each folder, not by full path: folder "a" sorts before "a.txt",
  // though as whole strings "a.txt" would precede "a/z.txt" because '.' is below '/'.
  EXPECT_EQ(names(*files), (std::vector<std::string>{".gitignore", "A.txt", "a/z.txt", "a.txt", "b.txt", "edge.txt"}));
  // "z\nz\n" counts 2 lines, an empty file 0, and "A" without a final newline still 1.
  EXPECT_EQ((*files)[2].line_count, 2u);
  EXPECT_EQ((*files)[3].line_count, 0u);
  EXPECT_EQ((*files)[1].line_count, 1u);

  // Named directly, an ignored file is read; the filter compares extensions without case.
  auto named = collect_files(root.string(), {"logs/x.log", "a", "a/z.txt"}, std::vector<std::string>{"LOG", "txt"});
  ASSERT_TRUE(named) << named.error();
  // Results follow the order of the request and are not made unique: a/z.txt is reached once
  // through its folder and once by name.
  EXPECT_EQ(names(*named), (std::vector<std::string>{"logs/x.log", "a/z.txt", "a/z.txt"}));
  // Extensions are compared without their dot, so ".txt" matches nothing. That is an empty success
  // here; call_tool is what turns it into an error.
  auto dotted = collect_files(root.string(), {"."}, std::vector<std::string>{".txt"});
  ASSERT_TRUE(dotted);
  EXPECT_TRUE(dotted->empty());
}

TEST_F(FileCollection, AnIgnoredFolderNamedDirectlyIsWalked) {
  write(".gitignore", "build/\n*.log\n");
  write("build/out.txt", "o\n");
  write("build/deep/x.log", "l\n");
  write(".git/HEAD", "ref\n");
  write("src.txt", "s\n");

  // Ignore rules and the skipping of .git do not apply to the named folder itself. The output
  // keeps the request's order, build before .git.
  auto named = collect_files(root.string(), {"build", ".git"}, std::nullopt);
  ASSERT_TRUE(named) << named.error();
  // Entries inside are still tested by their own names: the log file stays out.
  EXPECT_EQ(names(*named), (std::vector<std::string>{"build/out.txt", ".git/HEAD"}));

  // The same tree walked from the top is the contrast: both folders now drop out.
  auto walked = collect_files(root.string(), {"."}, std::nullopt);
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(names(*walked), (std::vector<std::string>{".gitignore", "src.txt"}));
}

TEST_F(FileCollection, TheExtensionFilterLowerCasesBeyondAscii) {
  // The whole name equals the wanted extension but has no dot, so it must not match.
  write("notes/\xC3\x89T\xC3\x89", "not this one: no dot\n");
  write("notes/summer.\xC3\x89T\xC3\x89", "summer\n");  // the extension "ÉTÉ"
  write("notes/plain.txt", "other\n");
  // The filter is "été" in lower case. Lowering ASCII alone would turn "ÉTÉ" into "ÉtÉ" and miss
  // the file.
  auto files = collect_files(root.string(), {"notes"}, std::vector<std::string>{"\xC3\xA9t\xC3\xA9"});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(names(*files), std::vector<std::string>{"notes/summer.\xC3\x89T\xC3\x89"});
}

TEST_F(FileCollection, PathsThatLeaveTheFolderOrOverflowAreRefused) {
  write("in.txt", "x");
  fs::create_directories(folder.path() / "outside");
  std::ofstream(folder.path() / "outside" / "secret.txt") << "s";
  fs::create_symlink(folder.path() / "outside", root / "out");
  const std::string w = root.string();
  // The refusals quote the resolved folder, which can differ from root when the temporary folder
  // is reached through a link.
  const std::string canonical = fs::canonical(root).string();
  struct Case {
    std::vector<std::string> paths;
    std::string want;
  };
  // Both escaping paths name a file that exists, so they are refused for where they lead, one
  // through ".." and one through a link. The messages keep the path as requested, with ".."
  // unresolved.
  const Case cases[] = {
      {{"/etc/passwd"}, "Absolute paths are not allowed: /etc/passwd"},
      {{"missing"}, "Path does not exist: " + canonical + "/missing"},
      {{"../outside/secret.txt"}, "Path escapes working directory: " + canonical + "/../outside/secret.txt"},
      {{"out/secret.txt"}, "Path escapes working directory: " + canonical + "/out/secret.txt"},
  };
  for (const auto& c : cases) {
    auto r = collect_files(w, c.paths, std::nullopt);
    ASSERT_FALSE(r) << c.paths[0];
    EXPECT_EQ(r.error(), c.want);
  }
  for (int i = 0; i < 10; ++i) write("many/" + std::to_string(i) + ".txt", std::string(kMaxFileSize, 'a'));
  // Fills the total to exactly the limit. The remainder must itself fit within kMaxFileSize, or
  // z.txt would be skipped and the count of 11 would fail.
  write("many/z.txt", std::string(kMaxTotalSize - 10 * kMaxFileSize, 'b'));
  auto exact = collect_files(w, {"many"}, std::nullopt);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 11u);
  // One more byte refuses the whole call; the list is not cut short to fit.
  write("many/zz.txt", "c");
  auto over = collect_files(w, {"many"}, std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Total content size limit exceeded: 1 bytes over the 1048576 byte limit");
}

}  // namespace
}  // namespace tovan::summarize
