/*
 * Pins the exact text that markdown printing produces, from its single steps up to the whole path.
 * The table layout and the highlighter are called directly on strings, while print_markdown writes
 * to the console that a Terminal object captures. The terminal flag and environment given to that
 * object decide whether text passes through untouched or has its tables redrawn and its markdown
 * styled, so it has to exist before anything is printed.
 */
#include "tovan/output/markdown.hpp"

#include <gtest/gtest.h>

#include "terminal_fixture.hpp"
#include "tovan/output/markdown_highlighter.hpp"

namespace tovan::output {
namespace {

using testing::Terminal;

TEST(MarkdownTableTest, LayoutAlignsColumns) {
  // A column is as wide as its widest cell, and its separator gets two dashes more for the
  // padding: "long" is 4 wide, so 6 dashes. The colons steer the alignment but are not drawn
  // again.
  EXPECT_EQ(layout_markdown_table({"| a | bb | c |", "|:--|--:|:-:|", "| long | 1 | x |"}),
            "| a    | bb | c |\n"
            "|------|----|---|\n"
            "| long |  1 | x |");
  // No separator row: the first row is still the header; short rows get empty cells.
  EXPECT_EQ(layout_markdown_table({"| h1 | h2 | h3 |", "| a | b |"}),
            "| h1 | h2 | h3 |\n"
            "|----|----|----|\n"
            "| a  | b  |    |");
  // Doubled outer bars and a ":"-only row, which is no separator here.
  EXPECT_EQ(layout_markdown_table({"|| a | b ||", "| : | : |"}), "| a | b |\n|---|---|\n| : | : |");
  // A separator row alone leaves nothing to draw.
  EXPECT_EQ(layout_markdown_table({"|---|"}), "");
  // Width is counted in terminal columns, not in characters or bytes: the two ideographs take 4
  // columns, hence 6 dashes.
  EXPECT_EQ(layout_markdown_table({"| 中文 | x |", "|---|---|", "| a | b |"}),
            "| 中文 | x |\n|------|---|\n| a    | b |");
}

TEST(MarkdownTableTest, SeparatorRowRecognition) {
  EXPECT_FALSE(row_has_non_separator_cell(" --- | :-: "));
  // Cells of a lone colon count as separators in this check, although the layout above keeps such
  // a row as data.
  EXPECT_FALSE(row_has_non_separator_cell(" : | : "));
  // The empty cell between the doubled bars is enough to make this an ordinary row.
  EXPECT_TRUE(row_has_non_separator_cell("---||---"));
  EXPECT_TRUE(row_has_non_separator_cell(" a | --- "));
}

TEST(MarkdownHighlighterTest, ExactEscapesPerTheme) {
  MarkdownHighlighter h;
  EXPECT_EQ(h.highlight("# Title\nsome `code` and **bold**", "base16", true),
            "\x1b[1;34m# Title\x1b[0m\nsome \x1b[36m`code`\x1b[0m and \x1b[1m**bold**\x1b[0m\n");
  EXPECT_EQ(h.highlight("- item [a](u)\n```\nx\n```\n", "base16", true),
            "\x1b[33m-\x1b[0m item \x1b[35m[a]\x1b[0m(\x1b[4;34mu\x1b[0m)\n\x1b[90m```\x1b[0m\n\x1b[36mx\x1b[0m\n"
            "\x1b[90m```\x1b[0m\n");
  EXPECT_EQ(h.highlight("# T", "GitHub", true), "\x1b[1;38;2;0;92;197m# T\x1b[0m\n");
  EXPECT_EQ(h.highlight("# T", "zenburn", true), "\x1b[1;38;2;239;239;143m# T\x1b[0m\n");
  // With colour off the markup stays as typed, but the closing line break is still added.
  EXPECT_EQ(h.highlight("# T\n*x*", "base16", false), "# T\n*x*\n");
  // Underscores inside words stay plain; around a word they emphasise it.
  EXPECT_EQ(h.highlight("snake_case_name and _this_", "base16", true), "snake_case_name and \x1b[3m_this_\x1b[0m\n");
}

TEST(PrintMarkdownTest, RedirectedOutputIsUntouched) {
  Terminal term(false);
  print_markdown("| a |\n|---|\n**x**", Theme::Ansi);
  EXPECT_EQ(term.out(), "| a |\n|---|\n**x**");
}

TEST(PrintMarkdownTest, TablesAreDrawnBetweenMarkdown) {
  // An empty NO_COLOR value still turns colour off, so the expected text holds no escapes.
  Terminal term(true, {{"NO_COLOR", ""}});
  print_markdown("Intro\n| h | n |\n|:--|--:|\n| a | 1 |\nafter words\n| x |\n|---|\n| y |", Theme::Ansi);
  EXPECT_EQ(term.out(),
            "Intro\n| h | n |\n|---|---|\n| a | 1 |\nafter words\n| x |\n|---|\n| y |\n");

  // Inside a fence, or with a second line that is no separator, nothing becomes a table,
  // later tables included.
  term.clear();
  print_markdown("~~~\n| a |\n|---|\n~~~\n", Theme::Ansi);
  EXPECT_EQ(term.out(), "~~~\n| a |\n|---|\n~~~\n");
  term.clear();
  print_markdown("| a |\n| b |\n\n| x | y |\n|---|---|", Theme::Ansi);
  EXPECT_EQ(term.out(), "| a |\n| b |\n\n| x | y |\n|---|---|\n");
}

TEST(PrintMarkdownTest, ThemeChoosesHighlighterTheme) {
  Terminal term(true, {{"TOVAN_CLI_DARK_THEME", "base16"}});
  EXPECT_EQ(highlighter_theme(Theme::Light), "GitHub");
  EXPECT_EQ(highlighter_theme(Theme::Dark), "base16");
  EXPECT_EQ(highlighter_theme(Theme::Ansi), "base16");
  print_markdown("# T", Theme::Light);
  EXPECT_EQ(term.out(), "\x1b[1;38;2;0;92;197m# T\x1b[0m\n");
}

TEST(PrintMarkdownTest, UnknownThemeWarnsOnceAndUsesDefault) {
  // Both prints run on one thread, and the second must not repeat the warning.
  Terminal term(true, {{"TOVAN_CLI_LIGHT_THEME", "nope"}});
  testing::on_fresh_thread([] {
    print_markdown("# T", Theme::Light);
    print_markdown("# T", Theme::Light);
  });
  EXPECT_EQ(term.out(), "\x1b[1;34m# T\x1b[0m\n\x1b[1;34m# T\x1b[0m\n");
  EXPECT_EQ(term.err(), "Warning: Unknown highlighter theme 'nope', using 'base16'\n");
}

}  // namespace
}  // namespace tovan::output
