// The stored record's encoding and reading, and the tests that choose between reuse,
// refresh and a new sign-in.
#include <gtest/gtest.h>

#include "tovan/mcp_oauth/persisted_credentials.hpp"

namespace tovan::mcp_oauth {
namespace {

TEST(PersistedCredentials, WritesMembersInTheirOrderAndReadsThemBack) {
  auto token = TokenResponse::from_json(Json::parse(
      R"({"token_type":"Bearer","id_token":"x","access_token":"a","scope":"r  w","expires_in":60,"refresh_token":"r1"})"));
  ASSERT_TRUE(token.has_value()) << token.error();
  PersistedCredentials p;
  p.credentials.client_id = "c";
  p.credentials.token_response = *token;
  p.credentials.granted_scopes = {"r", "w"};
  p.credentials.token_received_at = 100;
  EXPECT_EQ(p.to_json().dump(),
            R"({"client_id":"c","token_response":{"access_token":"a","token_type":"Bearer","expires_in":60,)"
            R"("refresh_token":"r1","scope":"r w","id_token":"x"},"granted_scopes":["r","w"],)"
            R"("token_received_at":100,"issuer":null})");
  p.requested_scopes = std::vector<std::string>{};
  EXPECT_EQ(p.to_json().back(), Json::array());
  auto back = PersistedCredentials::from_json(p.to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->to_json(), p.to_json());

  auto bare = PersistedCredentials::from_json(Json::parse(R"({"client_id":"c","other":1})"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->credentials.token_response);
  EXPECT_TRUE(bare->credentials.granted_scopes.empty());
  EXPECT_FALSE(bare->requested_scopes);
}

TEST(PersistedCredentials, RecordsThatDoNotDecodeAreRefused) {
  for (const char* text : {R"([])", R"({})", R"({"client_id":1})", R"({"client_id":"c","token_response":{}})",
                           R"({"client_id":"c","granted_scopes":"a"})", R"({"client_id":"c","token_received_at":-1})",
                           R"({"client_id":"c","token_response":{"access_token":"a"}})"}) {
    EXPECT_FALSE(PersistedCredentials::from_json(Json::parse(text)).has_value()) << text;
  }
}

TEST(StoredCredentialTests, ScopesDecideWhetherToSignInAgain) {
  const McpOAuthClientConfig ab{"id", {"a", "b"}, std::nullopt};
  const McpOAuthClientConfig none{"id", {}, std::nullopt};
  using List = std::optional<std::vector<std::string>>;
  struct Case {
    std::optional<McpOAuthClientConfig> client;
    List requested;
    std::vector<std::string> granted;
    bool again;
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, {"x"}, false},
      {std::nullopt, List{std::vector<std::string>{}}, {}, true},
      {ab, List{{"b", "a", "a"}}, {}, false},
      {ab, List{{"a"}}, {"a", "b"}, true},
      {ab, std::nullopt, {"b", "a", "c"}, false},
      {ab, std::nullopt, {"a"}, true},
      {none, std::nullopt, {}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(scopes_need_reauthorization(cases[i].client, cases[i].requested, cases[i].granted), cases[i].again)
        << "case " << i;
  }
}

TEST(StoredCredentialTests, RefreshOnlyUnderThirtySecondsLeft) {
  OAuthCredentials c;
  EXPECT_TRUE(token_needs_refresh(c, 1000));
  c.token_response = TokenResponse{"a", "bearer", 100, std::nullopt, std::nullopt, Json::object()};
  EXPECT_FALSE(token_needs_refresh(c, 1'000'000)) << "no receipt time: never refreshed";
  c.token_received_at = 1000;
  EXPECT_FALSE(token_needs_refresh(c, 1070));
  EXPECT_TRUE(token_needs_refresh(c, 1071));
  EXPECT_FALSE(token_needs_refresh(c, 10)) << "a clock before the receipt counts as no time elapsed";
  c.token_response->expires_in.reset();
  EXPECT_FALSE(token_needs_refresh(c, 1'000'000));

  TokenResponse t{"a", "bearer", std::nullopt, std::nullopt, std::nullopt, Json::object()};
  EXPECT_FALSE(fill_missing_token_scopes(t, {}));
  EXPECT_TRUE(fill_missing_token_scopes(t, {"r"}));
  EXPECT_EQ(t.scope, std::vector<std::string>{"r"});
  EXPECT_FALSE(fill_missing_token_scopes(t, {"w"}));
  EXPECT_EQ(choose_granted_scopes(std::vector<std::string>{}, {"p"}), std::vector<std::string>{});
  EXPECT_EQ(choose_granted_scopes(std::nullopt, {"p"}), std::vector<std::string>{"p"});
}

}  // namespace
}  // namespace tovan::mcp_oauth
