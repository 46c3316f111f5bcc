// `tovan skills list` through the built program, and the table layout it prints.
#include <fstream>
#include <sstream>

#include "program_fixture.hpp"
#include "tovan/cli/commands/skills_table.hpp"
#include "tovan/tmux/terminal.hpp"
#include "tovan/program_under_test/terminal.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
namespace table = commands::skills_table;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. This is
// characters, not terminal columns: a wide character such as 漢 has three bytes and takes two
// columns but counts as one.
std::size_t output_width(const std::string& line) {
  std::size_t chars = 0;
  for (unsigned char c : line) chars += (c & 0xC0) != 0x80;
  return chars;
}

TEST(SkillsTable, WidthsShrinkTheTextColumnsToTheLineWidth) {
  // Unbounded, the columns need 9 + 50 + 18 + 14 + 27 and the four " | " separators 12 more, 130
  // in all. The 18 and 14 are the lengths of the token headings, which are longer than the cells
  // "1" and "2".
  const std::vector<table::SkillTableRow> rows = {{"abcdefghi", std::string(50, 'd'), "1", "2", std::string(27, 'l')}};
  EXPECT_EQ(table::column_widths(rows, std::nullopt), (table::SkillTableWidths{9, 50, 18, 14, 27}));
  const auto widths = table::column_widths(rows, 80);
  // At 80 the name, the token columns and the separators keep their 53, so 27 remain for the text
  // columns: 23 for the description and 4 for the location, which leaves one letter before the
  // dots.
  EXPECT_EQ(widths, (table::SkillTableWidths{9, 23, 18, 14, 4}));
  const std::string line = table::format_row(rows[0], widths);
  EXPECT_EQ(line.size(), 80u);
  EXPECT_TRUE(line.ends_with(" | l...")) << line;
  EXPECT_EQ(table::header_row(table::column_widths({}, std::nullopt), std::nullopt),
            "Name | Description | Description tokens | Content tokens | Location");
  // Nothing is left for the text columns: the separators and token cells are cut.
  const std::string narrow = table::header_row(table::column_widths(rows, 40), 40);
  // The fixed parts alone take 53, more than 40, so the finished line itself is cut. Its byte size
  // equals its width because the text is ASCII.
  EXPECT_EQ(narrow.size(), 40u);
  EXPECT_TRUE(narrow.ends_with("...")) << narrow;
}

// Widths here are terminal columns, and the dots count towards them. 漢字語 takes 6: at width 5 the
// dots leave 2, enough for one character, while at 4 they leave 1, so no character fits and the
// result is only 3 wide.
TEST(SkillsTable, TruncationKeepsWholeCharactersWithinTheWidth) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"abcdef", 5, "ab..."},
                                         {"abcdef", 3, "..."},
                                         {"abcdef", 0, ""},
                                         {"abcdef", 6, "abcdef"},
                                         {"漢字語", 5, "漢..."},
                                         {"漢字語", 4, "..."}}) {
    EXPECT_EQ(table::truncate_to_width(c.text, c.width), c.expected) << c.text << " " << c.width;
  }
  EXPECT_EQ(table::pad_to_width("漢", 4), "漢  ");
}

class SkillsProgram : public ProgramTest {
protected:
  // The description lands inside a double-quoted YAML string, so a backslash escape in it is
  // decoded when the file is read; a plain double quote would end the string early.
  void skill(const std::string& name, const std::string& description) {
    const fs::path dir = root() / ".agents" / "skills" / name;
    fs::create_directories(dir);
    std::ofstream(dir / "SKILL.md") << "---\nname: " << name << "\ndescription: \"" << description
                                    << "\"\n---\nThe instructions.\n";
  }
  std::map<std::string, std::string> env() const { return {{"HOME", (root() / "home").string()}}; }
};

// The skills are written out of name order so that the sorting shows. Fifty characters is the
// longest description kept whole; 51 become 47 and three dots. In "mid" the YAML escape turns into
// a line break, which is printed as one blank, like the double space.
TEST_F(SkillsProgram, ListsSkillsByNameWithShortenedDescriptions) {
  skill("zeta", std::string(51, 'z'));
  skill("alpha", std::string(50, 'a'));
  skill("mid", "two  words\\nsplit");
  auto r = tovan({"skills", "list"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  std::vector<std::string> lines;
  std::istringstream in(r.stdout_text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 4u) << r.stdout_text;
  EXPECT_TRUE(lines[0].starts_with("Name ")) << lines[0];
  EXPECT_TRUE(lines[0].find(" | Description tokens | Content tokens | Location") != std::string::npos) << lines[0];
  // The blank after the name keeps a longer name with the same beginning from matching. With no
  // match the empty string makes the searches below fail.
  auto row_of = [&](const std::string& name) {
    for (const auto& l : lines) {
      if (l.starts_with(name + " ")) return l;
    }
    return std::string();
  };
  EXPECT_NE(row_of("alpha").find(std::string(50, 'a') + " | "), std::string::npos) << row_of("alpha");
  EXPECT_NE(row_of("zeta").find(std::string(47, 'z') + "... | "), std::string::npos) << row_of("zeta");
  EXPECT_NE(row_of("mid").find("two words split"), std::string::npos) << row_of("mid");
  EXPECT_NE(row_of("alpha").find((root() / ".agents" / "skills" / "alpha").string()), std::string::npos);
  // Sorted by name, and not fitted to a width when the output is a file.
  const auto alpha = r.stdout_text.find("\nalpha ");
  // The leading newline ties the match to the start of a line, so the same word inside a path does
  // not count.
  const auto mid = r.stdout_text.find("\nmid ");
  const auto zeta = r.stdout_text.find("\nzeta ");
  EXPECT_TRUE(alpha < mid && mid < zeta) << r.stdout_text;
}

// At a terminal of 120 columns every line is fitted to the width: the location is cut.
TEST_F(SkillsProgram, AtATerminalTheRowsAreFittedToItsWidth) {
  // The name has 80 characters; with 32 for the token columns and 12 for separators the row needs
  // 124, over 120 before any description or location.
  const std::string deep = "a-skill-whose-folder-name-is-long-enough-to-push-the-row-past-the-terminal-width";
  // At 50 characters the description is not shortened by its own limit, so dots in the row come
  // from the fitting.
  skill(deep, std::string(50, 'd'));
  const fs::path location = root() / ".agents" / "skills" / deep;
  tmux::Terminal term(root(), {tovan::program_under_test::path(), "skills", "list"},
                      program_under_test::terminal_env({{"TOVAN_PATH_ROOT", root().string()}}, root() / "home"), {},
                      root(), /*clear_environment=*/true);
  program_under_test::expect_no_crash_at_close(term);
  ASSERT_TRUE(term.started());
  // The scrollback is read after the exit, when the table has been printed to its end.
  ASSERT_EQ(term.wait_exit(), 0);
  const std::string screen = term.scrollback();
  EXPECT_EQ(screen.find(location.string()), std::string::npos) << screen;
  std::istringstream in(screen);
  // Without this flag the test would pass on a screen that lacks the skill's row.
  bool row = false;
  for (std::string line; std::getline(in, line);) {
    EXPECT_LE(output_width(line), 120u) << line;
    if (line.starts_with(deep.substr(0, 20))) {
      row = true;
      EXPECT_TRUE(line.find("...") != std::string::npos) << line;
    }
  }
  EXPECT_TRUE(row) << screen;
}

}  // namespace
}  // namespace tovan::cli::testing
