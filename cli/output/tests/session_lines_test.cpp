/*
 * Checks the short lines a session prints around the conversation: token counts, the context usage
 * bar, notices about extensions and prompts, and the header with its window title. The printers
 * write to the console installed by a Terminal object, and the captured text is compared with
 * literal strings. Colours appear in the usage bar because that test asks for a terminal; the
 * fixed formats are checked as redirected output, where they are plain.
 */
#include "tovan/output/session_lines.hpp"

#include <gtest/gtest.h>

#include "terminal_fixture.hpp"
#include "tovan/output/style.hpp"

namespace tovan::output {
namespace {

using testing::Terminal;

TEST(TokenCountTest, ShortForms) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  // Exact halves go to the even neighbour, so 1500 and 2500 both give "2k". The unit is chosen
  // before rounding: 999999 is still below a million and becomes "1000k", not "1.0M".
  for (const Case& c : {Case{950, "950"}, Case{1500, "2k"}, Case{2500, "2k"}, Case{12345, "12k"},
                        Case{999999, "1000k"}, Case{1000000, "1.0M"}, Case{1234567, "1.2M"}}) {
    EXPECT_EQ(format_token_count(c.n), c.text) << c.n;
  }
}

TEST(ContextUsageTest, BarFillAndColour) {
  Terminal term(true);
  // Builds the expected bar of 20 cells, the first ones filled, so a cell stands for 5 percent.
  auto bar = [](int filled) {
    std::string b;
    for (int i = 0; i < 20; ++i) b += i < filled ? "━" : "╌";
    return b;
  };
  display_context_usage(0, 200000);
  // 99000 of 200000 is 49.5 percent, which shows as 50% and fills 9.9, rounded to 10, of the
  // cells.
  display_context_usage(99000, 200000);
  display_context_usage(170000, 200000);
  // Usage above the limit is capped at 100% and 20 cells, while the counts still show the real
  // 500/100.
  display_context_usage(500, 100);
  // A limit of zero has no percentage, so a message takes the place of the bar.
  display_context_usage(1, 0);
  EXPECT_EQ(term.out(),
            "  \x1b[2;32m" + bar(0) + "\x1b[0m \x1b[2m0%\x1b[0m \x1b[2m0/200k\x1b[0m\n" +
                "  \x1b[33m" + bar(10) + "\x1b[0m \x1b[2m50%\x1b[0m \x1b[2m99k/200k\x1b[0m\n" +
                "  \x1b[31m" + bar(17) + "\x1b[0m \x1b[2m85%\x1b[0m \x1b[2m170k/200k\x1b[0m\n" +
                "  \x1b[31m" + bar(20) + "\x1b[0m \x1b[2m100%\x1b[0m \x1b[2m500/100\x1b[0m\n" +
                "  \x1b[2mcontext usage unavailable (context limit is 0)\x1b[0m\n");
}

TEST(SessionLinesTest, FixedFormats) {
  Terminal term(false);
  display_mode("auto");
  render_error("boom");
  // The comma in the text decides between "builtins" and "builtin".
  render_builtin_added("a,b");
  render_builtin_added("a");
  render_extension_added("x");
  render_extension_failed("y", "why");
  // Argument b has neither a description nor a required flag: it counts as optional, and the space
  // before the missing description remains.
  render_prompt_info(PromptInfo{"p", "desc", std::vector<PromptArgumentInfo>{{"a", "first", true}, {"b", {}, {}}}, "ext"});
  // Missing fields drop their whole line, but an argument list that is present and empty still
  // prints its heading.
  render_prompt_info(PromptInfo{"q", {}, std::vector<PromptArgumentInfo>{}, {}});
  EXPECT_EQ(term.out(),
            "\nmode: auto\n"
            "\n  error: boom\n\n"
            "\n  added builtins: a,b\n\n"
            "\n  added builtin: a\n\n"
            "\n  added extension `x`\n\n"
            "\n  failed to add extension y\n\nwhy\n\n"
            "\n Extension: ext\n Prompt: p\n\n desc\n\n Arguments:\n  a (required) first\n  b (optional) \n\n"
            "\n Prompt: q\n\n Arguments:\n\n");
}

TEST(SessionLinesTest, HeaderLinesUpAndSetsACleanTitle) {
  Terminal term(false);
  // A session without an id is called ephemeral; with one, the first argument tells a resumed
  // session from a new one.
  display_session_info(true, "prov", "model", std::string("20250101_1"));
  display_session_info(false, "prov", "model", std::nullopt);
  const std::string out = term.out();
  EXPECT_NE(out.find("● resuming · prov model\n"), std::string::npos) << out;
  EXPECT_NE(out.find("● ephemeral · prov model\n"), std::string::npos);
  // The title sequence is meant for a terminal and must not end up in redirected output.
  EXPECT_EQ(out.find("\x1b]0;"), std::string::npos);
  // The status word and the folder of an ephemeral session start in the same column.
  const auto second = out.rfind("● ephemeral");
  const auto line2 = out.find('\n', second) + 1;
  const std::string status_line = out.substr(out.rfind('\n', second) + 1, second - out.rfind('\n', second) - 1);
  const std::string folder_line = out.substr(line2, out.find('\n', line2) - line2);
  // The status word starts two columns after the bullet, which the left side adds. Both sides use
  // display width, because byte counts would differ with the non-ASCII symbols in front.
  EXPECT_EQ(display_width(status_line) + 2, display_width(folder_line.substr(0, folder_line.find('/'))));

  // The title names the working folder without its control characters.
  Terminal tty(true);
  // The literal is split after \x1b because c is a hex digit and would be read as part of the
  // escape.
  const auto folder = tty.folder() / "a\tb\x1b" "c";
  std::filesystem::create_directory(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  display_session_info(false, "p", "m", std::string("id"));
  // The working folder belongs to the whole process, so it is put back before the checks; later
  // tests would otherwise run inside this one.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(tty.out().starts_with("\x1b]0;✦ abc\a")) << tty.out();
  // The folder's line shows them.
  EXPECT_NE(tty.out().find("/a\tb\\ec"), std::string::npos) << tty.out();
  EXPECT_NE(tty.out().find("new session"), std::string::npos);
}

}  // namespace
}  // namespace tovan::output
