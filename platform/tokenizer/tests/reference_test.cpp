// The encoder against the npm package's own tokenizer, run under node over a corpus of
// texts: every token id must agree.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovan/os/child_process.hpp"
#include "tovan/tokenizer/encoding.hpp"

namespace tovan::tokenizer {
namespace {

// The buffer is reserved for all n copies up front, so the appends do not reallocate; zero copies
// give an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// Each text must be valid UTF-8: the corpus crosses to node as JSON, and dump() throws on a string
// that is not.
std::vector<std::string> corpus() {
  // A hex escape takes in every hex digit that follows it, so the literals with "\x0b" and "\x0c"
  // are closed and reopened there; joined up, "\x0b" would swallow the "feed" after it.
  std::vector<std::string> texts = {
      "",
      "Hello, world!",
      "The quick brown fox jumps over the lazy dog. It's 3:45pm; they'll arrive at 10,000 ft.",
      "I'm sure you've heard: we'd LOVE it. DON'T you're THEY'RE o'clock rock'n'roll",
      "CamelCaseIdentifier getHTTPResponseCode XMLHttpRequest iPhone McDonald's",
      "#include <vector>\nint main(int argc, char** argv) {\n\tstd::vector<int> v{1, 2, 3};\n\treturn v.size() > 2 ? 0 : 1;\n}\n",
      "def f(x):\n    return {'a': [x ** 2 for x in range(10)], \"b\": None}  # comment\n\n\n",
      "SELECT id, name FROM users WHERE created_at >= '2024-01-01' AND email LIKE '%@example.com';",
      "{\"key\": \"value\", \"n\": 12345678901234567890, \"f\": -3.14159e+10, \"arr\": [true, false, null]}",
      "日本語のテキストです。東京は日本の首都です。",
      "中文文本测试，包括标点符号！还有数字123和English混合。",
      "한국어 텍스트와 띄어쓰기 테스트입니다.",
      "Русский текст: Съешь же ещё этих мягких французских булок, да выпей чаю.",
      "Ελληνικά κείμενα και العربية نص עברית טקסט हिन्दी पाठ ภาษาไทย",
      "Emoji: 😀😃😄 👩‍👩‍👧‍👦 🏳️‍🌈 👍🏽 🇫🇷🇯🇵 ❤️‍🔥 e\u0301 combining a\u0308\u0301",
      "Tabs\tand\t\ttabs, CRLF\r\nlines\r\n\r\n, vertical\x0b" "feed\x0c" ", nbsp\u00a0here\u2003em\u3000ideo",
      "   leading spaces and trailing spaces   ",
      "\n\n\n   \n\t\n  x  \n",
      "<|endoftext|>",
      "before<|endoftext|>after<|endofprompt|> and <|endoftext|><|endoftext|> <|endof|> <|endoftext",
      "https://example.com/path/to/page?query=1&other=two#frag user@example.org 192.168.0.1:8080",
      "$$$ %%% ^^^ &&& *** ((( ))) --- +++ === ~~~ ``` ''' \"\"\" ... ,,, ;;; ::: /// \\\\\\ |||",
      "1 12 123 1234 12345 123456 3.14159 1e10 0x1F 1,000,000 ١٢٣ ⅓ ²³",
      "Straße café naïve résumé Ærøskøbing İstanbul ǅungla",
      "mixed\u2028line\u2029separators",
  };
  // Long runs are kept to a few hundred characters: the reference's merge is quadratic.
  texts.push_back(repeat(" ", 800));
  texts.push_back(repeat("\n", 1000));
  // 1,000 characters of whitespace in which spaces and line breaks alternate, where the two runs
  // above hold one character each.
  texts.push_back(repeat(" \n", 500));
  texts.push_back(repeat("a", 1200));
  texts.push_back(repeat("ab", 600));
  texts.push_back(repeat("0123456789", 300));
  texts.push_back(repeat("!?", 300));
  // 300 characters but 900 bytes, as each takes three; the emoji below take four bytes each, 600
  // in all.
  texts.push_back(repeat("日本", 150));
  texts.push_back(repeat("😀", 150));
  // Long as a text (57 bytes 200 times over, 11,400 in all) yet made of short words, so no single
  // run in it is long.
  texts.push_back(repeat("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ", 200));
  // 800 characters of mixed whitespace with a letter at each end, so the run starts after a letter
  // and stops before one.
  texts.push_back("x" + repeat("\t ", 400) + "y");
  return texts;
}

TEST(TokenizerReference, MatchesTheNpmTokenizer) {
  const std::filesystem::path node = TOVAN_NODE;
  const std::filesystem::path package = TOVAN_JS_TIKTOKEN_DIR;
  // A missing tool fails the test rather than skipping it, so a broken setup cannot pass for
  // agreement. GTEST_FAIL also returns, so nothing is spawned.
  if (!std::filesystem::exists(node) || !std::filesystem::exists(package / "dist/ranks/o200k_base.js")) {
    GTEST_FAIL() << "node or the js-tiktoken package is missing";
  }
  const auto texts = corpus();
  os::SpawnOptions options;
  options.argv = {node.string(), std::string(TOKENIZER_TEST_DIR) + "/reference_tokens.mjs", package.string()};
  // The whole corpus goes over as one JSON array, so node starts once and not once per text.
  auto out = os::run_process(options, nlohmann::json(texts).dump());
  ASSERT_TRUE(out.has_value()) << out.error().display();
  ASSERT_TRUE(out->status.success()) << out->stderr_text;
  const auto expected = nlohmann::json::parse(out->stdout_text);
  // Answers are matched to texts by position alone, so a differing count has to stop the test
  // before the loop indexes into them.
  ASSERT_EQ(expected.size(), texts.size());

  auto encoding = Encoding::o200k_base();
  ASSERT_TRUE(encoding.has_value()) << encoding.error().display();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto want = expected[i].get<std::vector<Rank>>();
    EXPECT_EQ((*encoding)->encode(texts[i]), want) << "text " << i << ": " << texts[i].substr(0, 80);
    // The count is held to the reference's own length, not to that of encode's result, so it is
    // checked even where encode disagrees.
    EXPECT_EQ((*encoding)->count(texts[i]), want.size()) << "text " << i;
  }
}

}  // namespace
}  // namespace tovan::tokenizer
