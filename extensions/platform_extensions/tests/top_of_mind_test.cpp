/*
 * Checks how a text and a file are combined into one block of turn text, how each part is cut, and
 * that the client around them offers no tools. The text functions take the home directory as an
 * argument, so the cases run without touching the real one.
 */
#include "tovan/platform_extensions/top_of_mind.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <tovan/async/runtime.hpp>
#include <tovan/os/temp_file.hpp>

namespace tovan::platform_extensions {
namespace {

namespace fs = std::filesystem;

class TopOfMind : public ::testing::Test {
protected:
  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path p = folder.path() / name;
    // Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
    // closed at the end of this statement, before anyone reads the path.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  os::TempFolder folder = os::TempFolder::create().value();
};

// Parts that are blank or cannot be read are left out, and nullopt means none remained. Two parts
// are joined by a newline, and leading spaces of a kept part survive. "~/" stands for the given
// home, but "~other/" is not expanded.
TEST_F(TopOfMind, PartsComeFromTheTextAndTheFileInThatOrder) {
  const std::string word = file("w.txt", "second");
  const std::string blank = file("blank.txt", " \n\t");
  const std::string home = folder.path().string();
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::string> path;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"first", word, "first\nsecond"},
      {std::nullopt, (folder.path() / "missing").string(), std::nullopt},
      {" \n ", std::nullopt, std::nullopt},
      {"  lead", std::nullopt, "  lead"},
      {" \n", blank, std::nullopt},
      {std::nullopt, "~/w.txt", "second"},
      {std::nullopt, "~other/w.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(top_of_mind_text(c.text, c.path, home), c.answer) << c.path.value_or("-");
  }
}

TEST_F(TopOfMind, EachPartIsCutToWholeCharactersWithinTheLimit) {
  const std::string long_text(70000, 'a');
  EXPECT_EQ(top_of_mind_text(long_text, std::nullopt, std::nullopt)->size(), kTopOfMindPartLimit);

  // The half character at the end of what is read becomes U+FFFD, which no longer fits.
  const std::string cut = file("cut.txt", std::string(65535, 'b') + "\xC3\xA9");
  // The replacement character takes three bytes, so 65535 + 3 would pass the limit and the cut
  // falls back to the plain letters.
  EXPECT_EQ(*top_of_mind_text(std::nullopt, cut, std::nullopt), std::string(65535, 'b'));

  const std::string big = file("big.txt", std::string(200 * 1024, 'c'));
  EXPECT_EQ(top_of_mind_text(std::nullopt, big, std::nullopt)->size(), kTopOfMindPartLimit);

  // A bad byte in the middle is replaced and the text after it is kept.
  const std::string bad = file("bad.txt", "ok\xFFgo");
  EXPECT_EQ(*top_of_mind_text(std::nullopt, bad, std::nullopt), "ok\xEF\xBF\xBDgo");

  // The text is 1 + 3 bytes long. Cutting at 3 would split the second character, so it goes
  // altogether.
  EXPECT_EQ(cut_to_whole_characters("a\xE2\x82\xAC", 3), "a");
}

// A call to any name ends in an error result and not in a failed call, and the page cursor makes
// no difference to the empty list.
TEST_F(TopOfMind, ItHasNoToolsAndDeclaresNoCapabilities) {
  async::Runtime runtime;
  TopOfMindClient client;
  auto listed = runtime.block_on(client.list_tools("s", std::string("page"), {}));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->tools.empty());
  auto called = runtime.block_on(client.call_tool({}, "anything", std::nullopt, {}));
  ASSERT_TRUE(called);
  EXPECT_TRUE(called->is_error.value_or(false));
  EXPECT_EQ(called->content[0]["text"], "tom has no tools (called: anything)");
  EXPECT_TRUE(client.get_info()->capabilities.empty());
  EXPECT_EQ(client.get_info()->server_info.title, "Top Of Mind");
  EXPECT_EQ(client.get_instructions(), std::nullopt);
}

}  // namespace
}  // namespace tovan::platform_extensions
