/*
 * Checks how saved tokens survive a trip through their file and how two JSON readers judge good
 * and bad text. The first test saves under a temporary root, reads back through the same path,
 * then damages the file to see the read fail. The other two feed literal text to the decoder of
 * the stored form and to the parser of a token response. Both readers let unknown members repeat,
 * but a repeated known member spoils the whole text.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/chatgpt_codex/chatgpt_tokens.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::chatgpt_codex {
namespace {

// The result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
SystemTime at(std::string_view t) { return *parse_rfc3339(t); }

TEST(ChatGptTokens, WrittenCompactlyOwnerOnlyAndReadBackEqual) {
  auto root = os::TempFolder::create();
  // Set before the path is asked for, so the token file lands in the temporary folder; being
  // declared after the folder, it is also destroyed before it.
  scoped_env::ScopedEnv env("TOVAN_PATH_ROOT", root->path().string());
  auto path = token_file_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path().filename(), "chatgpt_codex");
  // Nine fraction digits make the comparison below fail if saving keeps less precision than
  // parsing does.
  const TokenData full{"A", "R", "I", at("2030-01-02T03:04:05.123456789Z"), "acc"};
  ASSERT_TRUE(save_tokens(*path, full).has_value());
  EXPECT_EQ(load_tokens(*path), full);
  // The mask leaves the nine permission bits, which must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(*path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const TokenData bare{"A", "R", std::nullopt, at("2030-01-02T03:04:05Z"), std::nullopt};
  // Absent optionals are written as null, not left out; the literal also fixes member order and
  // the lack of spaces.
  EXPECT_EQ(encode_tokens(bare),
            R"({"access_token":"A","refresh_token":"R","id_token":null,"expires_at":"2030-01-02T03:04:05Z","account_id":null})");
  // This record is shorter than the one already in the file, so bytes left over from the first
  // save would spoil the read.
  ASSERT_TRUE(save_tokens(*path, bare).has_value());
  EXPECT_EQ(load_tokens(*path), bare);
  // Cut short: no tokens, never half a record.
  std::ofstream(*path, std::ios::trunc) << R"({"access_token":"A","refresh_token":"R","expi)";
  // The temporary stream closed at the end of its statement, so the cut text is in the file by
  // now.
  EXPECT_FALSE(load_tokens(*path).has_value());
}

TEST(ChatGptTokens, ReadingIsForgivingButNeverHalf) {
  struct Case {
    std::string text;
    std::optional<TokenData> want;
  };
  // An offset is turned into UTC (03:04:05+02:00 is 01:04:05Z), and an array is read by position.
  // The id token and account may be missing, the expiry may not.
  const Case cases[] = {
      {R"({"expires_at":"2030-01-02T03:04:05+02:00","foo":1,"refresh_token":"R","access_token":"A"})",
       TokenData{"A", "R", std::nullopt, at("2030-01-02T01:04:05Z"), std::nullopt}},
      {R"(["A","R",null,"2030-01-02T03:04:05Z","acc"])", TokenData{"A", "R", std::nullopt, at("2030-01-02T03:04:05Z"), "acc"}},
      {R"({"access_token":"A","access_token":"B","refresh_token":"R","expires_at":"2030-01-02T03:04:05Z"})", std::nullopt},
      {R"({"foo":1,"access_token":"A","foo":[2],"refresh_token":"R","expires_at":"2030-01-02T03:04:05Z"})",
       TokenData{"A", "R", std::nullopt, at("2030-01-02T03:04:05Z"), std::nullopt}},
      {R"({"access_token":"A","refresh_token":"R"})", std::nullopt},
      {R"({"access_token":"A","refresh_token":"R","expires_at":"soon"})", std::nullopt},
      {R"({"access_token":"A","refresh_token":5,"expires_at":"2030-01-02T03:04:05Z"})", std::nullopt},
      {R"({"access_token":"A","refresh_token":"R","expires_at":"2030-01-02T03:04:05Z"} x)", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_tokens(c.text), c.want) << c.text;
}

TEST(ChatGptTokens, TokenAnswers) {
  auto ok = parse_token_response(R"({"access_token":"a","refresh_token":"r","token_type":"Bearer"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->id_token.has_value());
  EXPECT_FALSE(ok->expires_in.has_value());
  // A negative lifetime is passed on as it is, neither refused nor raised to zero.
  EXPECT_EQ(parse_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":-5})")->expires_in, -5);
  EXPECT_TRUE(parse_token_response(R"({"scope":"x","access_token":"a","scope":"y","refresh_token":"r"})").has_value());
  // The lifetime must be written as an integer: 1e3 is refused although its value is whole, and
  // 9223372036854775808 is one past the largest signed 64-bit number.
  for (const char* bad : {R"({"access_token":"a","refresh_token":"r","expires_in":3.5})",
                          R"({"access_token":"a","expires_in":60})", R"({"access_token":"a","refresh_token":"r","expires_in":1e3})",
                          R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775808})",
                          R"({"access_token":"a","refresh_token":"r","refresh_token":"s"})", "not json"}) {
    auto r = parse_token_response(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().message().starts_with("error decoding response body")) << r.error().message();
  }
}

}  // namespace
}  // namespace tovan::chatgpt_codex
