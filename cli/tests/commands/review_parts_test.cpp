// The review's readers of outside text: git's quoted paths and diff headers, and the
// findings documents children answer with.
#include <gtest/gtest.h>

#include "../../src/commands/review/review_parts.hpp"

namespace tovan::cli::commands::review {
namespace {

TEST(ReviewGitPaths, QuotedPathsAndSidePrefixes) {
  using Got = std::optional<std::pair<std::string, std::string>>;
  // The pair holds the decoded path and the text left after the closing quote.
  EXPECT_EQ(unquote_git_path("\"a\\tb\" rest"), (Got{{"a\tb", " rest"}}));
  // Octal escapes stand for single bytes: \303\251 becomes C3 A9, the UTF-8 form of one accented
  // letter.
  EXPECT_EQ(unquote_git_path("\"caf\\303\\251\""), (Got{{"caf\xc3\xa9", ""}}));
  // Refused in turn: a byte that is not UTF-8, a missing closing quote, an unknown escape, an
  // octal escape of two digits, no opening quote, and a backslash with nothing after it.
  for (const char* bad : {"\"\\377\"", "\"open", "\"a\\q\"", "\"a\\12\"", "plain", "\"a\\"}) {
    EXPECT_EQ(unquote_git_path(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(strip_side_prefix("a/"), std::optional<std::string>(""));
  EXPECT_EQ(strip_side_prefix("b/x/y"), std::optional<std::string>("x/y"));
  EXPECT_EQ(strip_side_prefix("c/x"), std::nullopt);
  // Paths match by whole components: under /r/src, src/a.rs becomes a.rs, while srcx/b.rs only
  // shares letters and is dropped. A folder outside the root leaves the list as it was.
  EXPECT_EQ(scope_paths_to_dir("/r", "/r/src", {"src/a.rs", "srcx/b.rs", "docs/c.md"}), std::vector<std::string>{"a.rs"});
  EXPECT_EQ(scope_paths_to_dir("/r", "/elsewhere", {"src/a.rs"}), std::vector<std::string>{"src/a.rs"});
}

// Six headers give five sections: text before the first header is dropped, and a header with
// neither an a/ nor a b/ path yields none. With only the a/ side present, the path comes from it.
TEST(ReviewDiffSplit, OneSectionPerFileHeader) {
  const std::string diff =
      "junk before\n"
      "diff --git a/src/x.rs b/src/x.rs\n+one\n"
      "diff --git a/my file b/my file\n+two\n"
      "diff --git \"a/t\\tab\" \"b/t\\tab\"\n+three\n"
      "diff --git a/only\n+four\n"
      "diff --git nothing here\n+dropped\n"
      "diff --git a/last b/last\n+five";
  const auto files = split_diff_by_file(diff);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].path, "src/x.rs");
  EXPECT_EQ(files[0].text, "diff --git a/src/x.rs b/src/x.rs\n+one\n");
  EXPECT_EQ(files[1].path, "my file");
  EXPECT_EQ(files[2].path, "t\tab");
  EXPECT_EQ(files[3].path, "only");
  EXPECT_EQ(files[4].path, "last");
  EXPECT_EQ(files[4].text, "diff --git a/last b/last\n+five");
}

TEST(ReviewFindings, AnswersAreCutOutOfProseAndFences) {
  struct Case {
    std::string answer;
    std::size_t findings;
  };
  // The second answer has braces and an escaped quote inside a string, so counting braces alone
  // would not find the object's end. A negative line and a null severity are accepted at this
  // stage.
  const Case read[] = {
      {"```json\n{\"findings\":[{\"summary\":\"s\"}]}\n```", 1},
      {"Sure! {\"findings\":[{\"summary\":\"a } \\\" {\"}]} Hope that helps.", 1},
      {"{\"findings\":[]}", 0},
      {"[[]]", 0},  // the positional form, read when the answer holds no object
      {"{\"findings\":[{\"line_start\":-3,\"severity\":null}]}", 1},
  };
  for (const auto& c : read) {
    auto got = parse_check_output(c.answer);
    ASSERT_TRUE(got) << c.answer << "\n" << got.error().report();
    EXPECT_EQ(got->size(), c.findings) << c.answer;
  }
  // Line numbers must be JSON integers, a repeated key is an error, and an empty array lacks the
  // inner list of the positional form.
  for (const char* bad : {"no braces at all", "", "{\"findings\":[{\"line_start\":\"3\"}]}",
                          "{\"findings\":[{\"line_start\":1.5}]}", "{\"findings\":[],\"findings\":[]}", "[]"}) {
    auto got = parse_check_output(bad);
    ASSERT_FALSE(got) << bad;
    EXPECT_TRUE(got.error().message().starts_with("parse check JSON: ")) << got.error().message();
  }
  EXPECT_EQ(parse_check_output("  nothing  ").error().message(), "parse check JSON: nothing");
  // 600 characters are cut to the first 500 plus an ellipsis.
  const std::string long_text(600, 'x');
  EXPECT_EQ(parse_check_output(long_text).error().message(), "parse check JSON: " + std::string(500, 'x') + "\u2026");
}

// Spaces around a word and its case do not matter; unknown and empty words rank as Medium.
TEST(ReviewFindings, SeverityWordsRank) {
  EXPECT_EQ(severity_rank(" INFO "), cli_definition::Severity::Low);
  EXPECT_EQ(severity_rank("note"), cli_definition::Severity::Low);
  EXPECT_EQ(severity_rank("crit"), cli_definition::Severity::Critical);
  EXPECT_EQ(severity_rank("Blocker"), cli_definition::Severity::Critical);
  EXPECT_EQ(severity_rank("weird"), cli_definition::Severity::Medium);
  EXPECT_EQ(severity_rank(""), cli_definition::Severity::Medium);
  const auto f = normalize_finding(RawFinding{.summary = "only"}, "c", "medium", "");
  EXPECT_EQ(f.severity, "medium");
  EXPECT_EQ(f.path, "");
  EXPECT_EQ(f.line_start, 0);
  EXPECT_EQ(f.check, "c");
}

TEST(ReviewUntracked, ComponentsStayInsideTheRepository) {
  // A leading ./ is dropped, but .. is refused even where, as in a/../b, the path would stay
  // inside.
  EXPECT_EQ(untracked_components("./a/b").value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(untracked_components("a/../b").error().message(), "untracked path must be relative to the repository");
  EXPECT_EQ(untracked_components("/etc/passwd").error().message(), "untracked path must be relative to the repository");
  EXPECT_EQ(untracked_components("./").error().message(), "untracked path must name a file");
}

}  // namespace
}  // namespace tovan::cli::commands::review
