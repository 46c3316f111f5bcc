/*
 * Checks how the truncation settings are read from an environment, how a chunk is shortened or
 * left alone, and what the temporary file holds. The truncation tests build their chunks with
 * block and the expected visible part with first_lines, and pass their own saver, so they write no
 * files. Only the last test writes a real one.
 */
#include "tovan/streaming_markdown/code_block_truncation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tovan::streaming_markdown {
namespace {

// The count leaves out the fence lines: block(2) is "```py\nl1\nl2\n```\n".
std::string block(std::size_t lines, std::string_view fence = "```") {
  std::string text = std::string(fence) + "py\n";
  for (std::size_t i = 1; i <= lines; ++i) text += "l" + std::to_string(i) + "\n";
  return text + std::string(fence) + "\n";
}

// Joined without a final line feed, which is how the content is cut out of its block, so the
// result also serves to check what the saver received.
std::string first_lines(std::size_t n) {
  std::string text;
  for (std::size_t i = 1; i <= n; ++i) text += (i > 1 ? "\n" : "") + ("l" + std::to_string(i));
  return text;
}

TEST(CodeTruncationSettingsTest, EnvironmentRules) {
  using Env = os::MapEnvironment;
  EXPECT_EQ(CodeTruncationSettings::from_environment(Env{}).limit, 50u);
  EXPECT_EQ(CodeTruncationSettings::from_environment(Env{}).show_lines, 20u);
  // The last value overflows the count; like zero, a minus sign, letters and the empty string, it
  // falls back to the default instead of being clamped.
  for (const char* bad : {"0", "-5", "abc", "", "99999999999999999999999"}) {
    EXPECT_EQ(CodeTruncationSettings::from_environment(Env{{"TOVAN_MAX_CODE_BLOCK_LINES", bad}}).limit, 50u) << bad;
  }
  EXPECT_EQ(CodeTruncationSettings::from_environment(Env{{"TOVAN_MAX_CODE_BLOCK_LINES", "+10"}}).limit, 10u);
  EXPECT_EQ(CodeTruncationSettings::from_environment(Env{{"TOVAN_TRUNCATED_SHOW_LINES", "7"}}).show_lines, 7u);
  EXPECT_FALSE(CodeTruncationSettings::from_environment(Env{{"TOVAN_NO_CODE_TRUNCATION", "TRUE"}}).limit);
  EXPECT_FALSE(CodeTruncationSettings::from_environment(Env{{"TOVAN_NO_CODE_TRUNCATION", "1"}}).limit);
  EXPECT_TRUE(CodeTruncationSettings::from_environment(Env{{"TOVAN_NO_CODE_TRUNCATION", "yes"}}).limit);
}

TEST(TruncateCodeBlockTest, ShortensTheFirstLongBlock) {
  const CodeTruncationSettings defaults;
  std::string saved;
  const BlockSaver save = [&](std::string_view content) {
    saved = content;
    return std::optional<std::string>("/tmp/tovan-abc123.txt");
  };
  // A block of exactly the limit stays whole; one more line brings it down to 20 shown lines and
  // 31 hidden ones.
  EXPECT_EQ(truncate_code_block(block(50), defaults, save), block(50));
  EXPECT_EQ(truncate_code_block("before " + block(51) + "after", defaults, save),
            "before ```py\n" + first_lines(20) + "\n... (31 more lines → /tmp/tovan-abc123.txt)\n```\nafter");
  // The saver receives the whole block, including the lines still shown.
  EXPECT_EQ(saved, first_lines(51));

  // show_lines is above the limit here, so the limit decides: 10 of 11 lines are shown.
  const CodeTruncationSettings ten{10, 20};
  EXPECT_EQ(truncate_code_block(block(11), ten, save), "```py\n" + first_lines(10) +
                                                           "\n... (1 more lines → /tmp/tovan-abc123.txt)\n```\n");
  // Without a saved file the note has no arrow; a second long block stays whole.
  const BlockSaver fails = [](std::string_view) { return std::optional<std::string>(); };
  EXPECT_EQ(truncate_code_block(block(11) + block(11), ten, fails),
            "```py\n" + first_lines(10) + "\n... (1 more lines)\n```\n" + block(11));
}

TEST(TruncateCodeBlockTest, LeavesChunkAloneWithoutAClosedLongBlock) {
  const CodeTruncationSettings ten{10, 20};
  const BlockSaver save = [](std::string_view) { return std::optional<std::string>("x"); };
  // A fence of four is closed only by four or more; three inside is content.
  const std::string four = "````\n" + first_lines(11) + "\n```\n";
  EXPECT_EQ(truncate_code_block(four, ten, save), four);
  // No line feed follows the fence, so there is no content to look at.
  EXPECT_EQ(truncate_code_block("```", ten, save), "```");
  // Thirty lines exceed the limit, but without a closing fence the block may still be growing and
  // stays whole.
  EXPECT_EQ(truncate_code_block("```py\n" + first_lines(30), ten, save), "```py\n" + first_lines(30));
  EXPECT_EQ(truncate_code_block(block(30), CodeTruncationSettings{std::nullopt, 20}, save), block(30));
  const std::string tildes = block(11, "~~~");
  EXPECT_NE(truncate_code_block(tildes, ten, save), tildes);
}

TEST(TruncateCodeBlockTest, KeptTemporaryFileHoldsTheBlock) {
  auto path = write_block_to_temp_file("a\nb");
  ASSERT_TRUE(path);
  const std::filesystem::path p(*path);
  EXPECT_TRUE(p.filename().string().starts_with("tovan-"));
  EXPECT_EQ(p.extension(), ".txt");
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "a\nb");
  // The kept file outlives the call that wrote it, so the test has to remove it.
  std::filesystem::remove(p);
}

}  // namespace
}  // namespace tovan::streaming_markdown
