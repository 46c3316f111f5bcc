/*
 * Checks category names, the file format, the store's file operations and the instruction text,
 * using temporary folders where files are needed. The helpers slurp and put bypass the store, so
 * what it writes can be compared byte for byte and odd files can be planted. Groups are compared
 * as render_memories text, so a change to its format also breaks the tests of parsing and reading.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include <tovan/mcp_memory/memory_server.hpp>
#include <tovan/mcp_memory/memory_store.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::mcp_memory {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The good names are near misses of the bad ones: "com0" and "lpt10" lie outside 1 to 9, the
// leading space in " con" is not trimmed, and "x*y" passes because only a lone star is refused.
TEST(MemoryCategory, RefusesPathPartsWildcardsAndDeviceNames) {
  for (const char* bad : {"", ".", "..", "*", "a/b", "a\\b", "c:x", "con", "Con.txt", "aux ", "aux.", "LPT1",
                          "com\xc2\xb2", "clock$", "nul.tar.gz"}) {
    EXPECT_FALSE(valid_category(bad)) << bad;
  }
  for (const char* good : {"com0", "lpt10", " con", "conx", "my.notes", "x*y", "co", "notes"}) {
    EXPECT_TRUE(valid_category(good)) << good;
  }
}

// The less obvious cases: "x\n\n\n" splits into "x" and "\n", and the latter is one empty line;
// "#" and "#   " both give the empty key, so the second entry replaces the first.
TEST(MemoryFileFormat, EntriesGroupByTagsAndUntaggedLinesAccumulate) {
  const std::pair<std::string, std::string> cases[] = {
      {"# a b\nfact\n\nother\n\n", R"({"a b": ["fact"], "untagged": ["other"]})"},
      {"# t\none\n\n# t\ntwo\n\nu1\n\nu2\nu3\n\n", R"({"t": ["two"], "untagged": ["u1", "u2", "u3"]})"},
      {"x\n\n\n", R"({"untagged": ["x", ""]})"},
      {"#\nbare\n\n#   \nspaces\n\n", R"({"": ["spaces"]})"},
      {"#  x\t\xc2\xa0y \nv\n\n", R"({"x y": ["v"]})"},
      {"a\r\n\r\nb\r\n", R"({"untagged": ["a", "", "b"]})"},
      {"", "{}"},
      {"q\"b\\c\td\n\n", R"({"untagged": ["q\"b\\c\td"]})"},
  };
  for (const auto& [text, rendered] : cases) EXPECT_EQ(render_memories(parse_memories(text)), rendered) << text;
}

// The members are initialised in this order, and the later ones need folder. The two scopes lie
// side by side and neither folder is created here, so a test can show that an operation left one
// alone.
class MemoryStoreFiles : public ::testing::Test {
protected:
  os::TempFolder folder = *os::TempFolder::create();
  fs::path work = folder.path() / "w";
  MemoryStore store{folder.path() / "global"};
  std::optional<std::string> wd = work.string();
};

TEST_F(MemoryStoreFiles, AppendCreatesTheFolderAndWritesEntriesByteForByte) {
  ASSERT_TRUE(store.append_entry("notes", "fact", {"a", "b"}, false, wd));
  ASSERT_TRUE(store.append_entry("notes", "other", {}, false, wd));
  // This data ends in a line feed of its own, so three stand in the file. Read back, "#hash" is
  // taken as a tag line without data, and the extra line feed becomes an empty untagged line.
  ASSERT_TRUE(store.append_entry("notes", "#hash\n", {}, false, wd));
  EXPECT_EQ(slurp(work / ".tovan/memory/notes.txt"), "# a b\nfact\n\nother\n\n#hash\n\n\n");
  auto read = store.read_category("notes", false, wd);
  ASSERT_TRUE(read);
  EXPECT_EQ(render_memories(*read), R"({"a b": ["fact"], "hash": [], "untagged": ["other", ""]})");
  EXPECT_FALSE(fs::exists(folder.path() / "global"));
}

TEST_F(MemoryStoreFiles, RefusedCategoriesTouchNothing) {
  for (auto* category : {"*", "../x", "con"}) {
    auto appended = store.append_entry(category, "d", {}, false, wd);
    ASSERT_FALSE(appended);
    EXPECT_TRUE(appended.error().invalid_input);
    EXPECT_EQ(appended.error().message, category_refused);
    EXPECT_FALSE(store.remove_matching_entries(category, "", false, wd));
    EXPECT_FALSE(store.remove_category(category, false, wd));
  }
  // The fixture does not create this folder, so its absence shows that the refused append made no
  // folders.
  EXPECT_FALSE(fs::exists(work));
}

TEST_F(MemoryStoreFiles, RemovingMatchingEntriesKeepsTheRestAsTheyWere) {
  const fs::path file = work / ".tovan/memory/prefs.txt";
  const std::string text = "# pref\nlikes dark mode\n\nuses tabs\n\n";
  struct Case {
    const char* content;
    const char* left;
  };
  for (const Case& c : {Case{"dark", "uses tabs\n\n"}, Case{"pref", "uses tabs\n\n"}, Case{"", ""},
                        Case{"nothing", "# pref\nlikes dark mode\n\nuses tabs\n\n"}, Case{"ab", "# pref\nlikes dark mode\n\n"}}) {
    // The file is written afresh for each case, because the case before may have removed entries
    // from it.
    put(file, text);
    ASSERT_TRUE(store.remove_matching_entries("prefs", c.content, false, wd)) << c.content;
    EXPECT_EQ(slurp(file), c.left) << c.content;
  }
  ASSERT_TRUE(store.remove_matching_entries("absent", "x", false, wd));
  EXPECT_FALSE(fs::exists(work / ".tovan/memory/absent.txt"));
}

// SIGXFSZ would end the process by default; ignored, it lets the oversized write return an error
// that the store can report.
TEST_F(MemoryStoreFiles, AFailedRewriteLeavesTheCategoryAsItWas) {
  const fs::path file = work / ".tovan/memory/big.txt";
  const std::string text = std::string(64, 'a') + "\n\n" + std::string(64, 'b') + "\n\n";
  put(file, text);
  // Files may grow to 16 bytes only: the rewrite of 66 bytes fails part-way.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Lowering the soft limit alone keeps the hard limit in place, so the old value can be set
  // again. That happens before the first assertion, since a failed ASSERT leaves the test at once.
  small.rlim_cur = 16;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto removed = store.remove_matching_entries("big", "bbb", false, wd);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_FALSE(removed);
  EXPECT_FALSE(removed.error().invalid_input);
  EXPECT_EQ(slurp(file), text);
  // One directory entry means that the failed rewrite left no temporary file beside the category.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(MemoryStoreFiles, ReadingAScopeTakesOnlyCategoryFiles) {
  const fs::path dir = folder.path() / "global";
  put(dir / "a.txt", "one\n\n# t\ntwo\n\n");
  put(dir / "b.TXT", "x\n\n");
  put(dir / "CON.txt", "x\n\n");
  put(dir / ".txt", "x\n\n");
  put(dir / "empty.txt", "");
  fs::create_directories(dir / "sub.txt");
  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  auto all = store.read_all_categories(true, std::nullopt);
  ASSERT_TRUE(all);
  // "two" comes before "one" because the key "t" sorts before "untagged". The other planted names
  // fail on the suffix's case, a device name, an empty category, being a folder and being a link.
  EXPECT_EQ(render_memories(*all), R"({"a": ["two", "one"], "empty": []})");

  put(dir / "bad.txt", "\xff\n\n");
  auto broken = store.read_all_categories(true, std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().invalid_input);
  EXPECT_EQ(broken.error().message, "stream did not contain valid UTF-8");

  ASSERT_TRUE(store.remove_all_categories(true, std::nullopt));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(folder.path()));
  // Removing a scope that is already gone succeeds as well.
  EXPECT_TRUE(store.remove_all_categories(true, std::nullopt));
}

TEST(MemoryInstructions, GlobalMemoriesFollowTheFixedTexts) {
  auto folder = *os::TempFolder::create();
  MemoryStore store(folder.path() / "none");
  const std::string bare = compose_instructions(store);
  EXPECT_EQ(bare.size(), 876u);
  EXPECT_TRUE(bare.ends_with("remove it from the system instructions.\n"));
  EXPECT_NE(bare.find("entries.\n\n\n**Here are"), std::string::npos);

  put(folder.path() / "g/prefs.txt", "# food\nlikes tea\n\nuses vim\n\n");
  put(folder.path() / "g/empty.txt", "");
  MemoryStore with(folder.path() / "g");
  // Cutting off the 876 bytes of the bare text leaves just the section with the memories.
  EXPECT_EQ(compose_instructions(with).substr(876),
            "\n\nGlobal Memories:\n\nCategory: empty\n\nCategory: prefs\n- likes tea\n- uses vim\n");
  // A lone lead byte is not valid UTF-8, so reading the scope fails and the instructions fall back
  // to the bare text, even though prefs.txt is still readable.
  put(folder.path() / "g/broken.txt", "\xc3");
  EXPECT_EQ(compose_instructions(with), bare);
}

}  // namespace
}  // namespace tovan::mcp_memory
