/*
 * Pins down the text sent to the model for one review check, along with the messages around it.
 * `build_check_prompt` joins the check's fields, the reviewer's instructions, the turn budget and
 * the diff into one prompt, whose order and blank lines are compared literally. The remaining
 * tests cover how bad UTF-8 is located and reported for git output, and how a severity word is
 * read. Any rewording of the prompt has to be repeated here.
 */
#include "tovan/cli_definition/review_prompt.hpp"

#include <gtest/gtest.h>

namespace tovan::cli_definition {
namespace {

// The defaults let a test state just the part it is about.
std::string prompt(const ReviewCheck& check, std::string_view diff = "d\n",
                   const std::optional<std::string>& instructions = std::nullopt, std::uint64_t turns = 5) {
  return build_check_prompt(check, diff, instructions, turns);
}

TEST(CheckPrompt, HasTheWholeLayoutForAPlainCheck) {
  // The check's instructions are trimmed on both sides. The diff loses all its trailing newlines,
  // so `+a` is followed directly by the closing fence.
  const auto p = prompt(ReviewCheck{"sql", std::nullopt, std::nullopt, "  Look for SQL.\n"}, "+a\n\n\n", std::nullopt, 5);
  EXPECT_EQ(p.rfind("You are running an automated code review check.\n\nCheck name: sql\n\n## Turn budget\n\n"
                    "You may take at most 5 agent turns (model/tool iterations) in this run.",
                    0),
            0u)
      << p;
  EXPECT_NE(p.find("before the turn limit \u2014 an empty or missing response counts as failure.\n\nReview ONLY"),
            std::string::npos);
  EXPECT_NE(p.find("Do NOT report issues for unchanged/pre-existing code shown for context.\n\nReturn ONLY valid JSON"),
            std::string::npos);
  EXPECT_NE(p.find("      \"summary\": \"One-sentence actionable issue\"\n    }\n  ]\n}\n\nIf there are no issues, "
                   "return:\n{\"findings\":[]}\n\nDo NOT include"),
            std::string::npos);
  EXPECT_TRUE(p.ends_with("code fences.\n\nCheck instructions:\n\nLook for SQL.\n\nDiff:\n\n```diff\n+a\n```\n")) << p;
}

TEST(CheckPrompt, OptionalPartsAppearOnlyWithContent) {
  // Trimming touches the two ends of the reviewer's text, so the indent before `really` survives.
  const auto described = prompt(ReviewCheck{"n", "What it does", "high", "x"}, "d", "  be brief\n  really \n");
  EXPECT_NE(described.find("Check name: n\nDescription: What it does\nDefault severity: high\n\nReviewer instructions:\n"
                           "be brief\n  really\n\n## Turn budget"),
            std::string::npos)
      << described;
  // Empty strings count like absent values, and instructions of blank space alone drop their
  // heading too. The check instructions and the diff block stay even when empty.
  const auto empties = prompt(ReviewCheck{"n", "", "", ""}, "", " \n\t");
  EXPECT_EQ(empties.find("Description:"), std::string::npos);
  EXPECT_EQ(empties.find("Default severity:"), std::string::npos);
  EXPECT_EQ(empties.find("Reviewer instructions:"), std::string::npos);
  EXPECT_TRUE(empties.ends_with("Check instructions:\n\n\n\nDiff:\n\n```diff\n\n```\n")) << empties;
  // Newlines alone are stripped from the diff: the carriage return is content and remains.
  EXPECT_TRUE(prompt(ReviewCheck{"n", {}, {}, "x"}, "a\r\n").ends_with("```diff\na\r\n```\n"));
  EXPECT_NE(prompt(ReviewCheck{"n", {}, {}, "x"}, "", {}, 18446744073709551615ull).find("at most 18446744073709551615 agent"),
            std::string::npos);
}

TEST(Utf8Errors, NameTheFirstBadSequence) {
  struct Case {
    std::string bytes;
    std::string text;  // empty: valid
  };
  // The index is the number of valid bytes before the bad sequence. `incomplete` means the text
  // ended while the sequence could still have become valid; with `z` following the same two bytes,
  // it is an invalid sequence of 2 bytes. For `\xed\xa0\x80`, a surrogate, the second byte is
  // already out of range, so the length is 1.
  const Case cases[] = {
      {"plain \xc3\xa9", ""},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"x\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto e = find_utf8_error(c.bytes);
    if (c.text.empty()) {
      EXPECT_FALSE(e) << c.bytes;
    } else {
      ASSERT_TRUE(e) << c.bytes;
      EXPECT_EQ(e->text(), c.text);
    }
  }
  const auto e = *find_utf8_error("ok\xff");
  // The two wrappers differ in the git command they name and share the same detail text.
  EXPECT_EQ(git_diff_non_utf8_error(e).message(), "git diff returned non-UTF8 output: invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(git_diff_stat_non_utf8_error(e).message(),
            "git diff --stat returned non-UTF8 output: invalid utf-8 sequence of 1 bytes from index 2");
}

TEST(Severity, ReadsTheFourLevels) {
  // Empty text means the default, medium. Blank space does not: it is trimmed to nothing after
  // that check and then refused, which is why the message further down quotes an empty word.
  EXPECT_EQ(read_severity("").value(), Severity::Medium);
  EXPECT_EQ(read_severity("LOW").value(), Severity::Low);
  EXPECT_EQ(read_severity("med").value(), Severity::Medium);
  EXPECT_EQ(read_severity(" high ").value(), Severity::High);
  EXPECT_EQ(read_severity("Critical").value(), Severity::Critical);
  EXPECT_EQ(read_severity("urgent").error().message(),
            "unknown severity 'urgent' (expected one of: low, medium, high, critical)");
  EXPECT_EQ(read_severity("   ").error().message(),
            "unknown severity '' (expected one of: low, medium, high, critical)");
  // The option's own wrapping stays for other callers; the review shows the bare text.
  EXPECT_EQ(severity_option_error("bad").message(), "--severity: bad");
}

}  // namespace
}  // namespace tovan::cli_definition
