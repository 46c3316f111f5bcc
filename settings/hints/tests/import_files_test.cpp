/*
 * Checks how read_hint_file replaces "@path" references with the contents of the named files, and
 * when it leaves them as written. Each test builds a small tree in the fixture's temporary folder,
 * reads one hint file through Imports::read, and compares the whole text or the telling parts of
 * it. Refusals are also checked through the log: import_log empties the capture, so each call sees
 * only the lines since the previous one.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include <tovan/hints/import_files.hpp>

#include "hint_fixture.hpp"

namespace tovan::hints::import_files {
namespace {

namespace fs = std::filesystem;
using testing::section;

class Imports : public testing::HintFolder {
protected:
  // Reads the hint file with the temporary folder (or `boundary`) as import boundary.
  std::string read(const fs::path& file, std::optional<fs::path> boundary = {},
                   std::optional<IgnoreMatcher> ignore = {}) {
    InProgress in_progress;
    auto text = read_hint_file(file, boundary.value_or(root()), in_progress, ignore.value_or(IgnoreMatcher(root())));
    // Every read must leave the in-progress set as empty as it began; a leftover entry would make
    // a later reference to that file look like a cycle.
    EXPECT_TRUE(in_progress.empty());
    return text;
  }
  static bool logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

// Naming the same file twice in a row is no cycle, since the first import has finished by then, so
// both references are replaced.
TEST_F(Imports, ReferenceIsReplacedBySection) {
  write("docs/guide.md", "Guide");
  auto hint = write("AGENTS.md", "See @docs/guide.md.\n@docs/guide.md");
  EXPECT_EQ(read(hint), "See " + section("docs/guide.md", "Guide") + ".\n" + section("docs/guide.md", "Guide"));
  EXPECT_TRUE(import_log().empty());
}

TEST_F(Imports, UnsafeOrMissingReferencesStayAsWritten) {
  write("ok.md", "OK");
  mkdir("sub");
  write(".git/config", "[core]");
  // HEAD, objects and refs together make "meta" look like a git folder although its name says
  // nothing of the kind.
  write("meta/HEAD", "ref: x");
  mkdir("meta/objects");
  mkdir("meta/refs");
  write("meta/notes.md", "secret");
  // This folder sits beside the temporary one, because the "../" and link cases need a real file
  // beyond the boundary. It has to be removed by hand at the end of the cases.
  fs::create_directories(root().parent_path() / "imports-outside");
  std::ofstream(root().parent_path() / "imports-outside/x.md") << "outside";
  fs::create_symlink(root().parent_path() / "imports-outside/x.md", root() / "link.md");

  struct Case {
    std::string ref;
    bool warned;
  };
  const std::string absolute = (root() / "ok.md").string();
  const Case cases[] = {
      {"missing.md", false},
      {"nodir/missing.md", false},
      {absolute, true},                  // even though it names a file inside
      {"../imports-outside/x.md", true},
      {".git/config", true},
      {".GIT/config", true},
      {"meta/notes.md", true},           // a folder that looks like git metadata
      {"link.md", true},                 // links are resolved before the check
      {"sub", false},                    // a folder
  };
  for (const auto& c : cases) {
    auto hint = write("AGENTS.md", "x @" + c.ref + " y");
    EXPECT_EQ(read(hint), "x @" + c.ref + " y") << c.ref;
    auto lines = import_log();
    EXPECT_EQ(logged(lines, "WARN tovan::hints::import_files Skipping unsafe file reference: \"" + c.ref + "\""),
              c.warned)
        << c.ref;
    EXPECT_EQ(lines.size(), c.warned ? 1u : 0u) << c.ref;
  }
  fs::remove_all(root().parent_path() / "imports-outside");

  // A ".." is fine as long as the resolved path stays inside the boundary, and the section title
  // keeps the reference as it was written.
  auto hint = write("AGENTS.md", "@sub/../ok.md");
  EXPECT_EQ(read(hint), section("sub/../ok.md", "OK"));
}

TEST_F(Imports, CyclesAndDepthAreBounded) {
  auto hint = write("AGENTS.md", "@b.md");
  write("b.md", "B @AGENTS.md");
  // The hint file itself is not in progress, so it is imported once inside b.md.
  EXPECT_EQ(read(hint), section("b.md", "B " + section("AGENTS.md", "@b.md")));

  // The files one to four lie in the temporary folder, not in "deep", so "@two.md" is found only
  // if it resolves against the folder of one.md rather than that of the hint file.
  write("one.md", "1 @two.md");
  write("two.md", "2 @three.md");
  write("three.md", "3 @four.md");
  write("four.md", "4");
  auto deep = write("deep/AGENTS.md", "@../one.md");
  // The hint file's folder is the base; three levels go in, the fourth stays.
  EXPECT_EQ(read(deep),
            section("../one.md", "1 " + section("two.md", "2 " + section("three.md", "3 @four.md"))));
}

TEST_F(Imports, BudgetOfReferencesAndBytes) {
  std::string text;
  // Of the 70 references, f0 to f63 are the 64 that get imported; from f64 on the text stays as
  // written.
  for (int i = 0; i < 70; ++i) {
    write("f" + std::to_string(i) + ".md", std::to_string(i));
    text += "@f" + std::to_string(i) + ".md\n";
  }
  auto many = read(write("AGENTS.md", text));
  EXPECT_NE(many.find(section("f63.md", "63")), std::string::npos);
  EXPECT_EQ(many.find("Content from f64.md"), std::string::npos);
  EXPECT_NE(many.find("\n@f64.md\n"), std::string::npos);

  // One file of 600000 bytes fits the byte budget, but two, 1200000 bytes, do not. Both are beyond
  // the parsing limit of 131072 bytes, which stops the search for references but not the import
  // itself.
  write("big1.md", std::string(600000, 'a'));
  write("big2.md", std::string(600000, 'b'));
  write("small.md", "s");
  auto bytes = read(write("AGENTS.md", "@big1.md @big2.md @small.md"));
  EXPECT_NE(bytes.find("Content from big1.md"), std::string::npos);
  // The first import that does not fit ends the imports, even of a file that would fit.
  EXPECT_NE(bytes.find(" @big2.md @small.md"), std::string::npos);
}

TEST_F(Imports, LongTextsAreNotParsed) {
  write("a.md", "A");
  // "@a.md " takes 6 bytes, so the filler brings the text to exactly kMaxParsedBytes, which is
  // still parsed. One more byte and the text comes back unchanged, with one log line.
  std::string at_limit = "@a.md " + std::string(kMaxParsedBytes - 6, 'x');
  // Only the first 40 characters are compared, enough to show the import happened without matching
  // the long filler.
  EXPECT_EQ(read(write("AGENTS.md", at_limit)).substr(0, 40), section("a.md", "A").substr(0, 40));
  EXPECT_TRUE(import_log().empty());
  std::string over = at_limit + "x";
  EXPECT_EQ(read(write("AGENTS.md", over)), over);
  auto lines = import_log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Content too large for file reference parsing: 131073 bytes (limit: 131072 bytes)"),
            std::string::npos);
}

TEST_F(Imports, IgnoredReferencesStay) {
  write("secret.md", "S");
  write("open.md", "O");
  IgnoreMatcher ignore(root());
  ignore.add_patterns("secret.md\n");
  auto hint = write("AGENTS.md", "@secret.md @open.md");
  EXPECT_EQ(read(hint, std::nullopt, ignore), "@secret.md " + section("open.md", "O"));
}

// Here "meta" has no HEAD, objects or refs, so only the link in the ".git" file can mark it as git
// metadata.
TEST_F(Imports, GitdirFileNamesMetadataFolder) {
  write("meta/notes.md", "N");
  write(".git", "gitdir: meta\n");
  auto hint = write("AGENTS.md", "@meta/notes.md");
  EXPECT_EQ(read(hint), "@meta/notes.md");
  EXPECT_EQ(import_log().size(), 1u);
  // A ".git" file too large to be a link names no git folder.
  write(".git", "gitdir: meta\n" + std::string(5000, ' '));
  EXPECT_EQ(read(hint), section("meta/notes.md", "N"));
}

TEST_F(Imports, SkippedHintFiles) {
  struct Case {
    std::string name;
    fs::path file;
    fs::path boundary;
    std::string logged;
  };
  write("inside/AGENTS.md", "x");
  write("bad.md", std::string("\xff\xfe"));
  const Case cases[] = {
      {"boundary missing", root() / "inside/AGENTS.md", root() / "nowhere",
       "Import boundary directory not found"},
      {"outside", root() / "inside/AGENTS.md", root() / "other",
       "is outside the import boundary"},
      {"not UTF-8", root() / "bad.md", root(), "Could not read file"},
  };
  // "other" must exist before the loop runs, or its case would stop at the missing boundary and
  // never reach the outside check. "nowhere" is deliberately not created.
  mkdir("other");
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.file, c.boundary), "") << c.name;
    auto lines = import_log();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << c.name << ": " << lines[0];
    // The log shows the path in its quoted form, so the expected text has to go through
    // debug_quoted too.
    EXPECT_NE(lines[0].find(debug_quoted(c.file.string())), std::string::npos) << c.name;
  }
}

TEST_F(Imports, PipesAreNotRead) {
  // Reading a pipe would wait for a writer forever.
  ASSERT_EQ(::mkfifo((root() / "pipe.md").c_str(), 0600), 0);
  auto hint = write("AGENTS.md", "@pipe.md");
  EXPECT_EQ(read(hint), "@pipe.md");
  auto lines = import_log();
  // The pipe gets as far as the reader, which refuses it with a log line, unlike a missing file,
  // which stays silent.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Could not read file"), std::string::npos);
}

TEST(Quoted, EscapesLikeALiteral) { EXPECT_EQ(debug_quoted("a\"b\\c\nd"), R"("a\"b\\c\nd")"); }

}  // namespace
}  // namespace tovan::hints::import_files
