/*
 * Tests the stored Hugging Face token from its JSON form to the Authorization header. Tokens are
 * saved to the real token path, and the provider's auth_header then picks a source: a valid stored
 * token as it is, an expired one after a refresh at the token endpoint, or HF_TOKEN when the
 * stored one cannot be renewed. Expiry is compared with the system clock, so the tests store times
 * relative to now().
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"

namespace tovan::provider_registry {
namespace {

using scoped_env::ScopedEnv;
using namespace std::chrono_literals;

std::filesystem::path token_file() { return *huggingface::token_file_path(); }

void write_raw(const std::string& text) {
  // The stream does not create missing directories, so the parent has to exist first.
  std::filesystem::create_directories(token_file().parent_path());
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the next read.
  std::ofstream(token_file()) << text;
}

SystemTime now() { return SystemTime(std::chrono::system_clock::now()); }

// Each test starts and ends without a token file and begins with HF_TOKEN unset, so a token from
// the caller's environment cannot change the result.
struct TokenFileTest : ::testing::Test {
  void SetUp() override {
    std::filesystem::remove(token_file());
  }
  void TearDown() override { std::filesystem::remove(token_file()); }
  ScopedEnv hf{"HF_TOKEN", std::nullopt};
};

TEST(TokenData, JsonForms) {
  TokenData t{"a", std::nullopt, *parse_rfc3339("2030-01-02T03:04:05.5+01:00")};
  // Times are written in UTC with milliseconds: 03:04:05.5 at +01:00 becomes 02:04:05.500Z. An
  // absent refresh token is written as null and not left out.
  EXPECT_EQ(t.to_json(), R"({"access_token":"a","refresh_token":null,"expires_at":"2030-01-02T02:04:05.500Z"})");
  // Reading accepts more than writing produces: a space instead of the T, and UTC instead of the
  // Z.
  auto spaced = TokenData::from_json(R"({"access_token":"a","expires_at":"2030-01-02 02:04:05.5UTC"})");
  ASSERT_TRUE(spaced.has_value()) << spaced.error().message();
  EXPECT_EQ(spaced->expires_at, t.expires_at);
  auto back = TokenData::from_json(t.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
  // The array form goes by position and needs all three elements; the two-element array below is
  // refused.
  auto arr = TokenData::from_json(R"( ["a","r",null] )");
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->refresh_token, "r");
  EXPECT_TRUE(TokenData::from_json(R"({"extra":1,"access_token":"a"})").has_value());
  // A repeated key, a missing access token, text after the object, and an array that is too short.
  for (const char* bad : {R"({"access_token":"a","access_token":"b"})", R"({"refresh_token":"r"})", R"({"access_token":"a"} x)",
                          R"(["a","r"])"}) {
    EXPECT_FALSE(TokenData::from_json(bad).has_value()) << bad;
  }
}

TEST_F(TokenFileTest, SavedOwnerOnlyAndLoadedBack) {
  TokenData t{"acc", "ref", std::nullopt};
  ASSERT_TRUE(huggingface_auth::save_tokens(token_file(), t).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
  // The mask drops the file type bits; what remains is read and write for the owner and nothing
  // for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(huggingface_auth::load_tokens(token_file()), t);
  write_raw("not json");
  EXPECT_FALSE(huggingface_auth::load_tokens(token_file()).has_value());
}

TEST_F(TokenFileTest, CredentialsWithoutNetwork) {
  EXPECT_EQ(huggingface::has_credentials(), false);
  ASSERT_TRUE(huggingface_auth::save_tokens(token_file(), {"a", "", now() - 1s}).has_value());
  EXPECT_EQ(huggingface::has_credentials(), false);  // expired, empty refresh token
  // An expired token still counts as a credential when a refresh token can renew it.
  ASSERT_TRUE(huggingface_auth::save_tokens(token_file(), {"a", "r", now() - 1s}).has_value());
  EXPECT_EQ(huggingface::has_credentials(), true);
  ASSERT_TRUE(huggingface_auth::save_tokens(token_file(), {"a", std::nullopt, now() - 1s}).has_value());
  ScopedEnv set("HF_TOKEN", "hf_env");
  EXPECT_EQ(huggingface::has_credentials(), true);
  // The stored token is expired without a refresh token: HF_TOKEN goes out, nothing is refreshed.
  HuggingFaceAuthProvider p;
  auto h = loopback::run_task(p.auth_header());
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->second, "Bearer hf_env");
}

TEST_F(TokenFileTest, RefreshAtTheTokenEndpoint) {
  loopback::Server server;
  ScopedEnv base("HUGGINGFACE_OAUTH_BASE_URL", server.url());
  server.reply(loopback::Reply::json(200, R"({"access_token":"new","expires_in":3600,"token_type":"bearer"})"));
  // The space in "r 1" shows the form encoding: it goes out as "r+1" and is stored again as "r 1".
  ASSERT_TRUE(huggingface_auth::save_tokens(token_file(), {"old", "r 1", now() - 1s}).has_value());
  HuggingFaceAuthProvider p;
  auto h = loopback::run_task(p.auth_header());
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->second, "Bearer new");
  auto req = server.request(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/oauth/token");
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(req.body.starts_with("grant_type=refresh_token&refresh_token=r+1&client_id=https%3A%2F%2F")) << req.body;
  auto stored = huggingface_auth::load_tokens(token_file());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->access_token, "new");
  EXPECT_EQ(stored->refresh_token, "r 1");  // kept when the answer has none
  ASSERT_TRUE(stored->expires_at.has_value());
  // The answer grants 3600 seconds; asking for more than 3500 leaves 100 seconds for a slow run.
  EXPECT_GT(*stored->expires_at, now() + 3500s);

  // A valid stored token is used as it is.
  EXPECT_EQ(loopback::run_task(p.auth_header())->second, "Bearer new");
  // Still one request, so the second header came from the file.
  EXPECT_EQ(server.request_count(), 1u);

  server.reply(loopback::Reply::text(400, "bad grant"));
  ASSERT_TRUE(huggingface_auth::save_tokens(token_file(), {"old", "r", now() - 1s}).has_value());
  auto failed = loopback::run_task(p.auth_header());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Hugging Face token refresh failed (400 Bad Request): bad grant");
  // A failed refresh must leave the file alone, or the refresh token would be lost with it.
  EXPECT_EQ(huggingface_auth::load_tokens(token_file())->access_token, "old");
}

TEST_F(TokenFileTest, NothingStoredAndNoSecret) {
  HuggingFaceAuthProvider p;
  auto h = loopback::run_task(p.auth_header());
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error(), "Hugging Face token is not configured. Sign in from Settings > Auth or configure HF_TOKEN.");
}

TEST(TokenResponse, FromResponse) {
  auto r = TokenResponse::from_json(R"({"access_token":"a"})");
  ASSERT_TRUE(r.has_value());
  auto t = huggingface_auth::token_data_from_response(*r, std::nullopt);
  EXPECT_FALSE(t.refresh_token.has_value());
  EXPECT_FALSE(t.expires_at.has_value());
  EXPECT_FALSE(TokenResponse::from_json(R"({"expires_in":1})").has_value());
  // The largest 64-bit value: added to the current time unchecked it would overflow, yet the
  // expiry has to end up in the future.
  auto huge = TokenResponse::from_json(R"({"access_token":"a","expires_in":9223372036854775807})");
  ASSERT_TRUE(huge.has_value());
  EXPECT_GT(*huggingface_auth::token_data_from_response(*huge, std::nullopt).expires_at, now());
  // The smallest 64-bit value is the same case downwards and has to give an expiry in the past.
  auto past = TokenResponse::from_json(R"({"access_token":"a","expires_in":-9223372036854775808})");
  ASSERT_TRUE(past.has_value());
  EXPECT_LT(*huggingface_auth::token_data_from_response(*past, std::nullopt).expires_at, now());
}

}  // namespace
}  // namespace tovan::provider_registry
