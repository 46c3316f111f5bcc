/*
 * Tests the line and path helpers, write_file and edit_file on real files, and apply_edit on plain
 * strings. The FileTools fixture gives each test an empty temp folder and passes it as the working
 * folder, so the tools can be called with relative paths. put and read_file bypass the tools to
 * set up and check the bytes on disk. The apply_edit tests need no files: they check which
 * alternative comes back, EditApplied with the new content or EditRefused with an explanation.
 */
#include "tovan/developer/edit.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <tovan/os/temp_file.hpp>

#include "tovan/developer/tool_args.hpp"

namespace tovan::developer {
namespace {

namespace fs = std::filesystem;

std::string edit_text(const mcp::CallToolResult& r) { return r.content.at(0).at("text").get<std::string>(); }

// Binary mode gives the bytes as they are on disk, which the CRLF check relies on.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is written out before
// the tool under test opens the file.
void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

class FileTools : public ::testing::Test {
protected:
  os::TempFolder tmp = os::TempFolder::create().value();
  // Initialised from tmp, and wd from root, so the three members must stay in this order.
  fs::path root = tmp.path();
  std::optional<fs::path> wd = root;
};

TEST(LineCount, CountsPiecesWithoutATrailingEmptyOne) {
  // A feed ends a line, so "\n" is 1 and "\n\n" is 2, while "a\nb" is 2 because of its unfinished
  // last line. A CR plays no part.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n", 1}, {"a\r\nb\r\n", 2}, {"\n\n", 2}};
  for (const auto& [text, lines] : cases) EXPECT_EQ(line_count(text), lines) << text;
}

TEST(ResolvePath, AbsoluteStaysElseJoinsTheWorkingFolder) {
  EXPECT_EQ(resolve_path("/etc/x", fs::path("/w")), fs::path("/etc/x"));
  EXPECT_EQ(resolve_path("a/../b", fs::path("/w")), fs::path("/w/a/../b"));
  EXPECT_EQ(resolve_path("b", std::nullopt), fs::current_path() / "b");
}

TEST_F(FileTools, WriteCreatesFoldersThenOverwrites) {
  auto created = write_file({"a/b/c.txt", "x"}, wd);
  // The fallback of true makes a missing flag fail a success check; the error checks fall back to
  // false for the same reason.
  EXPECT_FALSE(created.is_error.value_or(true));
  EXPECT_EQ(edit_text(created), "Created a/b/c.txt (1 lines)");
  EXPECT_EQ(read_file(root / "a/b/c.txt"), "x");

  ::chmod((root / "a/b/c.txt").c_str(), 0640);
  auto wrote = write_file({"a/b/c.txt", "one\ntwo\n"}, wd);
  EXPECT_EQ(edit_text(wrote), "Wrote a/b/c.txt (2 lines)");
  EXPECT_EQ(read_file(root / "a/b/c.txt"), "one\ntwo\n");
  struct stat st {};
  ASSERT_EQ(::stat((root / "a/b/c.txt").c_str(), &st), 0);
  // A new file put in place of the old one would get a default mode unless the old mode was
  // carried over.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "an overwrite keeps the file's permissions";

  EXPECT_EQ(edit_text(write_file({"empty", ""}, wd)), "Created empty (0 lines)");
  EXPECT_EQ(fs::file_size(root / "empty"), 0u);
  // Nothing but the target is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "a/b"), fs::directory_iterator()), 1);
}

TEST_F(FileTools, WriteThroughALinkChangesItsTarget) {
  put(root / "real.txt", "old");
  fs::create_symlink(root / "real.txt", root / "link.txt");
  EXPECT_EQ(edit_text(write_file({"link.txt", "new"}, wd)), "Wrote link.txt (1 lines)");
  // A write that replaced the path itself would turn the link into a plain file and leave "old" in
  // real.txt.
  EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
  EXPECT_EQ(read_file(root / "real.txt"), "new");

  // A link to nothing yet: the write creates the file it points to, and says so.
  fs::create_symlink(root / "later.txt", root / "dangling.txt");
  EXPECT_EQ(edit_text(write_file({"dangling.txt", "made"}, wd)), "Created dangling.txt (1 lines)");
  EXPECT_TRUE(fs::is_symlink(root / "dangling.txt"));
  EXPECT_EQ(read_file(root / "later.txt"), "made");
}

TEST_F(FileTools, WriteFailures) {
  fs::create_directory(root / "dir");
  auto onto_folder = write_file({"dir", "x"}, wd);
  EXPECT_TRUE(onto_folder.is_error.value_or(false));
  EXPECT_TRUE(edit_text(onto_folder).starts_with("Failed to write dir: ")) << edit_text(onto_folder);

  put(root / "file", "x");
  auto under_file = write_file({"file/sub/x.txt", "x"}, wd);
  EXPECT_TRUE(under_file.is_error.value_or(false));
  // This message names the resolved folder, while the one for a failed write repeats the path as
  // given.
  EXPECT_TRUE(edit_text(under_file).starts_with("Failed to create directory " + (root / "file/sub").string() + ": "))
      << edit_text(under_file);
}

TEST_F(FileTools, EditReplacesTheUniqueMatchAndReportsArgumentLineCounts) {
  put(root / "f.txt", "alpha\nbeta\ngamma\n");
  auto r = edit_file({"f.txt", "beta", "b1\nb2"}, wd);
  EXPECT_FALSE(r.is_error.value_or(true));
  // These are the lines of the two arguments: "beta" is 1 and "b1\nb2" is 2. The file itself goes
  // from 3 lines to 4.
  EXPECT_EQ(edit_text(r), "Edited f.txt (1 lines -> 2 lines)");
  EXPECT_EQ(read_file(root / "f.txt"), "alpha\nb1\nb2\ngamma\n");
}

TEST_F(FileTools, EditFailuresLeaveTheFileAlone) {
  auto missing = edit_file({"nope.txt", "a", "b"}, wd);
  EXPECT_TRUE(missing.is_error.value_or(false));
  EXPECT_TRUE(edit_text(missing).starts_with("Failed to read nope.txt: ")) << edit_text(missing);

  // Neither byte can occur in UTF-8, so the edit fails as a read error and not as a missing match.
  put(root / "bin", std::string("\xff\xfe", 2));
  EXPECT_TRUE(edit_text(edit_file({"bin", "a", "b"}, wd)).starts_with("Failed to read bin: "));

  put(root / "crlf.txt", "one\r\ntwo\r\n");
  // The file has a CR before each feed, so a search text with a bare feed does not match. The
  // suggestion shows the lines without their CR and therefore looks just like the search text.
  auto no_match = edit_file({"crlf.txt", "one\ntwo", "x"}, wd);
  EXPECT_TRUE(no_match.is_error.value_or(false));
  EXPECT_EQ(edit_text(no_match),
            "No match found for the specified text.\n\nDid you mean:\n```\none\ntwo\n```\n\nFile preview:\n```\n"
            "   1: one\n   2: two\n```");
  EXPECT_EQ(read_file(root / "crlf.txt"), "one\r\ntwo\r\n");
}

TEST(ApplyEdit, MatchesAreExactAndNonOverlapping) {
  // The search resumes after the end of a match: "aa" is found at 0 and only "a" remains, so there
  // is one match and not two.
  auto two_of_three = apply_edit("aaa", "aa", "X");
  ASSERT_TRUE(std::holds_alternative<EditApplied>(two_of_three));
  EXPECT_EQ(std::get<EditApplied>(two_of_three).content, "Xa");

  // An empty text has a single boundary, so an empty before is unique there and the edit inserts
  // the new text.
  auto into_empty = apply_edit("", "", "new");
  ASSERT_TRUE(std::holds_alternative<EditApplied>(into_empty));
  EXPECT_EQ(std::get<EditApplied>(into_empty).content, "new");

  // An empty `before` sits at every character boundary: n + 1 of them (é is one character).
  auto everywhere = apply_edit("a\xc3\xa9", "", "x");
  // Two characters give 3 places; counting the three bytes instead would give 4.
  ASSERT_TRUE(std::holds_alternative<EditRefused>(everywhere));
  EXPECT_TRUE(std::get<EditRefused>(everywhere).explanation.starts_with("Found 3 matches.")) << std::get<EditRefused>(everywhere).explanation;
}

TEST(ApplyEdit, SeveralMatchesShowTheFirstTwoWithContext) {
  std::string content;
  for (int i = 1; i <= 12; ++i) content += (i == 3 || i == 5 || i == 7 || i == 9 || i == 11 ? "hit" : "l" + std::to_string(i)) + "\n";
  auto refused = apply_edit(content, "hit", "x");
  ASSERT_TRUE(std::holds_alternative<EditRefused>(refused));
  EXPECT_EQ(std::get<EditRefused>(refused).explanation,
            "Found 5 matches. Please provide more context to identify a unique match:\n"
            "\nMatch 1 (line 3):\n```\nl2\nhit\nl4\n```"
            "\nMatch 2 (line 5):\n```\nl4\nhit\nl6\n```"
            "\n\n...and 3 more");
}

TEST(ApplyEdit, NoMatchSuggestsASimilarLineAndPreviewsTwentyLines) {
  std::string content;
  for (int i = 1; i <= 25; ++i) content += "line " + std::to_string(i) + "\n";
  auto refused = apply_edit(content, "  line 14 extra\nmore", "x");
  ASSERT_TRUE(std::holds_alternative<EditRefused>(refused));
  const std::string& text = std::get<EditRefused>(refused).explanation;
  // "line 1" is contained in the wanted first line: the first such line wins.
  EXPECT_TRUE(text.starts_with("No match found for the specified text.\n\nDid you mean:\n```\nline 1\nline 2\nline 3\n```"))
      << text;
  // Line numbers are right-aligned to four places, and 20 of the 25 lines are shown, which leaves
  // 5.
  EXPECT_NE(text.find("\n  20: line 20\n... (5 more lines)\n```"), std::string::npos) << text;
  EXPECT_EQ(text.find("  21: "), std::string::npos);

  // A first line of only blanks gives no suggestion; an empty file previews as such.
  auto blank = std::get<EditRefused>(apply_edit("", "  \nx", "y")).explanation;
  EXPECT_EQ(blank, "No match found for the specified text.\n\nFile preview:\n```\n(file is empty)\n```");
  // A blank line in the file is similar to any wanted line.
  auto near_blank = std::get<EditRefused>(apply_edit("a\n\nzzz\n", "qqq", "y")).explanation;
  // The blank line is the second in the file, so the excerpt takes in the line above it and the
  // one below.
  EXPECT_TRUE(near_blank.starts_with("No match found for the specified text.\n\nDid you mean:\n```\na\n\nzzz\n```"))
      << near_blank;
}

}  // namespace
}  // namespace tovan::developer
