// The Gemini module's decoders and decisions, each a table of cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tovan/base/time.hpp"
#include "tovan/gemini_oauth/callback_server.hpp"
#include "tovan/gemini_oauth/gemini_oauth_provider.hpp"
#include "tovan/gemini_oauth/setup_data.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::gemini_oauth {
namespace {

TEST(CodeAssistLines, DataLinesLoseTheirEnvelope) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {R"(data: {"response":{"candidates":[]},"traceId":"t"})", R"(data: {"candidates":[]})"},
      {R"(data: {"response":"text","x":1})", R"(data: {"response":"text","x":1})"},
      {R"(data:  { "a" : 1 })", R"(data: {"a":1})"},
      {"data: [DONE]", "data: [DONE]"},
      {": keep-alive", ": keep-alive"},
      {"", ""},
      {"data: ", "data: "},
  };
  for (const auto& c : cases) EXPECT_EQ(unwrap_code_assist_line(c.in), c.out) << c.in;
}

TEST(CodeAssistLines, RetryDelayComesFromTheWordAfter) {
  EXPECT_EQ(retry_after_seconds("Resource exhausted. Please retry after 30s."), 30u);
  EXPECT_EQ(retry_after_seconds("RETRY AFTER 7 SECONDS"), 7u);
  EXPECT_EQ(retry_after_seconds("try again later"), std::nullopt);
  EXPECT_EQ(retry_after_seconds("after soon"), std::nullopt);
  EXPECT_EQ(retry_after_seconds("after 99999999999999999999999"), std::nullopt);
  // Only the piece up to the next "after " counts.
  EXPECT_EQ(retry_after_seconds("after after 5"), std::nullopt);
}

TEST(GeminiCallback, QueryDecidesCodeOrReason) {
  struct Case {
    std::map<std::string, std::string> query;
    std::expected<std::string, std::string> outcome;
  };
  const std::vector<Case> cases = {
      {{{"code", "c"}, {"state", "s"}}, "c"},
      {{{"code", ""}, {"state", "s"}}, ""},
      {{{"code", "c"}, {"state", "S"}}, std::unexpected(std::string("Invalid state - potential CSRF attack"))},
      {{{"code", "c"}}, std::unexpected(std::string("Invalid state - potential CSRF attack"))},
      {{{"state", "s"}}, std::unexpected(std::string("Missing authorization code"))},
      {{}, std::unexpected(std::string("Missing authorization code"))},
      {{{"code", "c"}, {"state", "s"}, {"error", "access_denied"}}, std::unexpected(std::string("access_denied"))},
      {{{"error", "e"}, {"error_description", "why"}}, std::unexpected(std::string("why"))},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_callback(c.query, "s"), c.outcome);
  EXPECT_NE(page_for(std::unexpected(std::string("<i>x</i>"))).body.find("&lt;i&gt;x&lt;/i&gt;"), std::string::npos);
}

TEST(GeminiCallback, OnlyTheFirstDeliveryCounts) {
  auto [tx, rx] = async::make_oneshot<CallbackOutcome>();
  CallbackState state;
  state.expected_state = "s";
  state.sender.emplace(std::move(tx));
  deliver(state, std::string("first"));
  deliver(state, std::string("second"));
  EXPECT_FALSE(state.sender.has_value());
  auto got = rx.try_receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string("first"));
}

TEST(GeminiRecord, WrittenCompactAndReadBack) {
  auto folder = *os::TempFolder::create();
  const auto path = folder.path() / "tokens.json";
  struct Case {
    std::string expires_text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"2030-01-01T12:00:00+02:00", "2030-01-01T10:00:00Z"},
      {"2030-01-01T10:00:00.500Z", "2030-01-01T10:00:00.500Z"},
      {"2030-01-01T10:00:00.000001Z", "2030-01-01T10:00:00.000001Z"},
  };
  for (const auto& c : cases) {
    std::ofstream(path) << R"({"project_id":"p","extra":1,"token":{"access_token":"a","refresh_token":"r","expires_at":")"
                        << c.expires_text << R"("}})";
    auto loaded = load_setup_data(path);
    ASSERT_TRUE(loaded.has_value()) << c.expires_text;
    EXPECT_EQ(encode_setup_data(*loaded),
              R"({"project_id":"p","token":{"access_token":"a","refresh_token":"r","expires_at":")" + c.written +
                  R"("}})");
  }
  for (const char* broken : {"", "{", R"({"project_id":"p"})",
                             R"({"project_id":"p","token":{"access_token":"a","expires_at":"2030-01-01T10:00:00Z"}})",
                             R"({"project_id":"p","token":{"access_token":"a","refresh_token":"r","expires_at":"soon"}})"}) {
    std::ofstream(path) << broken;
    EXPECT_FALSE(load_setup_data(path).has_value()) << broken;
  }
  EXPECT_FALSE(load_setup_data(folder.path() / "missing.json").has_value());
}

TEST(GeminiRecord, TokenAnswers) {
  auto full = read_token_response(R"({"access_token":"a","expires_in":-5,"refresh_token":"r","scope":"x"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->expires_in, -5);
  EXPECT_EQ(full->refresh_token, "r");
  auto bare = read_token_response(R"({"access_token":"a","expires_in":null,"refresh_token":null})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->expires_in.has_value());
  EXPECT_FALSE(bare->refresh_token.has_value());
  for (const char* bad : {R"({"access_token":"a","expires_in":3599.5})",
                          R"({"access_token":"a","expires_in":9223372036854775808})", R"({"expires_in":1})", "[]"}) {
    EXPECT_FALSE(read_token_response(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tovan::gemini_oauth
