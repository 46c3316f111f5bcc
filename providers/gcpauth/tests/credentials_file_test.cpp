/*
 * Checks which credentials texts parse_credentials accepts and which it refuses, with no files or
 * network involved. One test reads a record of each kind field by field, and the other runs a
 * table of broken records and looks for the reason in the error text.
 */
#include <gtest/gtest.h>

#include "tovan/gcpauth/gcp_auth.hpp"

namespace tovan::gcpauth {
namespace {

// Decoding uses default_token_uri alone; metadata_host plays no part in these tests.
const GcpAuthSettings kSettings{.metadata_host = "http://meta", .default_token_uri = "https://oauth.example/token"};

TEST(CredentialsFile, ReadsBothKindsAndPassesOverUnknownKeys) {
  // The unknown key "quota" appears twice with different types, which must not count as a
  // duplicate. "type" is not the first key, and the trailing whitespace after the object has to be
  // accepted.
  auto user = parse_credentials(
      R"({"client_id":"c","type":"authorized_user","client_secret":"s","refresh_token":"r","quota":1,"quota":[2]})"
      "\r\n\t ",
      kSettings);
  ASSERT_TRUE(user) << user.error().text;
  const auto& u = std::get<AuthorizedUserCredentials>(*user);
  EXPECT_EQ(u.client_id, "c");
  EXPECT_EQ(u.client_secret, "s");
  EXPECT_EQ(u.refresh_token, "r");
  // The text has no token_uri, so the default from the settings is expected.
  EXPECT_EQ(u.token_uri, "https://oauth.example/token");

  auto account = parse_credentials(
      R"({"type":"service_account","client_email":"e@x","private_key":"pem","token_uri":"https://t/token"})", kSettings);
  ASSERT_TRUE(account) << account.error().text;
  const auto& a = std::get<ServiceAccountCredentials>(*account);
  EXPECT_EQ(a.client_email, "e@x");
  EXPECT_EQ(a.private_key, "pem");
  EXPECT_EQ(a.token_uri, "https://t/token");
}

TEST(CredentialsFile, RefusesWhatIsNoCredentialsRecord) {
  // The valid remainder of a user record, shared so that each case that uses it is broken in one
  // respect only.
  const std::string user_rest = R"("client_secret":"s","refresh_token":"r")";
  // Each pair holds a text and a fragment its error must contain. The last case is a complete
  // record followed by a second object, which must be refused instead of ignored.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"authorized_user","client_id":"a","client_id":"b",)" + user_rest + "}", "duplicate field `client_id`"},
      {R"({"type":"authorized_user","type":"service_account","client_id":"a",)" + user_rest + "}",
       "duplicate field `type`"},
      {R"({"client_id":"a",)" + user_rest + "}", "missing field `type`"},
      {R"({"type":"external_account"})", "unknown variant `external_account`"},
      {R"({"type":"authorized_user","client_id":5,)" + user_rest + "}", "invalid type: integer `5`"},
      {R"({"type":"service_account","client_email":"a","private_key":"k"})", "missing field `token_uri`"},
      {R"({"type":"authorized_user","client_id":"a",)" + user_rest + "} {}", "trailing characters"},
  };
  for (const auto& [text, reason] : cases) {
    auto r = parse_credentials(text, kSettings);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, GcpAuthError::Kind::Credentials);
    EXPECT_TRUE(r.error().text.starts_with("Invalid credentials format: ")) << r.error().text;
    // Searched for rather than compared whole, so the decoder may add other details around the
    // reason.
    EXPECT_NE(r.error().text.find(reason), std::string::npos) << text << " -> " << r.error().text;
  }
}

}  // namespace
}  // namespace tovan::gcpauth
