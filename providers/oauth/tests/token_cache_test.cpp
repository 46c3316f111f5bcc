#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tovan/oauth/pkce.hpp"
#include "tovan/oauth/token_cache.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/scoped_env/scoped_env.hpp"

namespace tovan::oauth {
namespace {

using scoped_env::ScopedEnv;

SystemTime at(std::string_view text) { return *parse_rfc3339(text); }

TEST(PkceHelpers, KnownVectorsAndAlphabet) {
  // RFC 7636, appendix B.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(to_lower_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), std::string("\xfb\xff"));
  EXPECT_EQ(base64url_decode("-_8="), std::string("\xfb\xff"));
  EXPECT_FALSE(base64url_decode("a+b").has_value());
  EXPECT_FALSE(base64url_decode("abcde").has_value());
  auto text = random_text(64, "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 64u);
  EXPECT_EQ(text->find_first_not_of("_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  EXPECT_FALSE(random_text(4, "abc").has_value());
}

TEST(TokenCache, EncodesCompactlyInMemberOrder) {
  EXPECT_EQ(encode_token_data({"a", "r", at("2030-01-02T03:04:05Z")}),
            R"({"access_token":"a","refresh_token":"r","expires_at":"2030-01-02T03:04:05Z"})");
  EXPECT_EQ(encode_token_data({"a", std::nullopt, std::nullopt}),
            R"({"access_token":"a","refresh_token":null,"expires_at":null})");
  EXPECT_EQ(encode_token_data({"a", std::nullopt, at("2030-01-02T03:04:05.25Z")}),
            R"({"access_token":"a","refresh_token":null,"expires_at":"2030-01-02T03:04:05.250Z"})");
}

TEST(TokenCache, DecodesForgivinglyAndRefusesHalfRecords) {
  struct Case {
    std::string text;
    std::optional<TokenData> want;
  };
  const Case cases[] = {
      {R"({"access_token":"a"})", TokenData{"a", std::nullopt, std::nullopt}},
      {R"({"expires_at":"2030-06-01T12:00:00+02:00","other":1,"access_token":"a","refresh_token":"r"})",
       TokenData{"a", "r", at("2030-06-01T10:00:00Z")}},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {R"({"access_token":5})", std::nullopt},
      {R"({"refresh_token":"r"})", std::nullopt},
      {R"({"access_token":"a","expires_at":"tomorrow"})", std::nullopt},
      {R"({"access_token":"a","refresh_t)", std::nullopt},
      {"{\"access_token\":\"\xff\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_token_data(c.text), c.want) << c.text;
}

TEST(TokenCache, FileKeyCoversHostClientAndScopesInOrder) {
  const auto ab = TokenStore::file_name("https://h", "c", {"a", "b"});
  EXPECT_EQ(ab, to_lower_hex(sha256("https://hca,b")) + ".json");
  EXPECT_NE(ab, TokenStore::file_name("https://h", "c", {"b", "a"}));
  EXPECT_NE(ab, TokenStore::file_name("https://h/", "c", {"a", "b"}));
  EXPECT_EQ(TokenStore::file_name("https://h", "c", {}), to_lower_hex(sha256("https://hc")) + ".json");
  // No separator is fed between the parts.
  EXPECT_EQ(TokenStore::file_name("ab", "c", {}), TokenStore::file_name("a", "bc", {}));
}

TEST(TokenCache, SavesOwnerOnlyUnderTheConfigurationFolderAndLoadsBack) {
  auto root = os::TempFolder::create();
  ASSERT_TRUE(root.has_value());
  ScopedEnv env("TOVAN_PATH_ROOT", root->path().string());
  auto store = TokenStore::for_client("https://h", "c", {"s"});
  ASSERT_TRUE(store.has_value()) << store.error().message();
  EXPECT_EQ(store->path().parent_path().filename(), "oauth");
  EXPECT_EQ(store->path().parent_path().parent_path().filename(), "databricks");
  EXPECT_FALSE(store->load().has_value());
  const TokenData token{"a", "r", at("2030-01-02T03:04:05Z")};
  ASSERT_TRUE(store->save(token).has_value());
  EXPECT_EQ(store->load(), token);
  struct stat st{};
  ASSERT_EQ(::stat(store->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A truncated file is no token at all.
  std::ofstream(store->path(), std::ios::trunc) << R"({"access_token":"a","refr)";
  EXPECT_FALSE(store->load().has_value());
}

}  // namespace
}  // namespace tovan::oauth
