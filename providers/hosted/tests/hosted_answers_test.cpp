// What the hosted services' answers decode to: the decoders the providers share with no
// network in between.
#include <gtest/gtest.h>

#include "tovan/hosted/litellm_model_metadata.hpp"
#include "tovan/hosted/litellm_provider.hpp"
#include "tovan/hosted/nanogpt_provider.hpp"
#include "tovan/hosted/ollama_cloud_provider.hpp"
#include "tovan/hosted/tetrate_provider.hpp"

namespace tovan::hosted {
namespace {

using provider::Json;
using provider::ProviderErrorKind;

// The 500 fallback shows up here as ServerError. 404.0 lands there because it parses as a
// floating-point number, not an unsigned integer, and "flat" because the error is not an object
// with a code to read.
TEST(TetrateAnswers, ErrorCodesBecomeStatusesOnlyWhenTheyAreOne) {
  struct Case {
    std::string payload;
    ProviderErrorKind kind;
  };
  const std::vector<Case> cases = {
      {R"({"error":{"code":401,"message":"no"}})", ProviderErrorKind::Authentication},
      {R"({"error":{"code":429}})", ProviderErrorKind::RateLimitExceeded},
      // A string, a number outside 100..999, 200 itself and a negative code all stay 500.
      {R"({"error":{"code":"429"}})", ProviderErrorKind::ServerError},
      {R"({"error":{"code":99}})", ProviderErrorKind::ServerError},
      {R"({"error":{"code":1000}})", ProviderErrorKind::ServerError},
      {R"({"error":{"code":200}})", ProviderErrorKind::ServerError},
      {R"({"error":{"code":-404}})", ProviderErrorKind::ServerError},
      {R"({"error":{"code":404.0}})", ProviderErrorKind::ServerError},
      // Only the low 16 bits of a large code count: 65936 & 0xFFFF is 400.
      {R"({"error":{"code":65936}})", ProviderErrorKind::RequestFailed},
      {R"({"error":"flat"})", ProviderErrorKind::ServerError},
  };
  for (const auto& c : cases) {
    // The payload is printed on failure, since all rows share this one assertion.
    EXPECT_EQ(tetrate_error_from_payload(Json::parse(c.payload), "v1/models").kind, c.kind) << c.payload;
  }
}

TEST(TetrateAnswers, CreditErrorsPointAtTheBillingPage) {
  // Code 402 maps to CreditsExhausted, the one kind that with_billing_url acts on.
  auto credits = tetrate_error_from_payload(Json::parse(R"({"error":{"code":402,"message":"top up"}})"),
                                            "v1/chat/completions");
  EXPECT_EQ(credits.kind, ProviderErrorKind::CreditsExhausted);
  EXPECT_EQ(credits.top_up_url, std::string("https://router.tetrate.ai/billing"));
  // Calls with_billing_url directly with another kind: the error must come back without an
  // address.
  auto other = with_billing_url(provider::ProviderError::server_error("x"));
  EXPECT_FALSE(other.top_up_url.has_value());
}

// The function takes raw text, so malformed and empty input are ordinary cases that answer false.
// The string "true" and the number 1 are not accepted in place of the boolean, while extra members
// such as "plan" do no harm.
TEST(NanoGptAnswers, SubscriptionIsActiveOnlyForABooleanTrue) {
  for (const char* yes : {R"({"active":true})", R"({"active":true,"plan":"x"})"}) {
    EXPECT_TRUE(nanogpt_subscription_active(yes)) << yes;
  }
  for (const char* no : {R"({"active":"true"})", R"({"active":1})", R"({"active":false})", R"({})", R"([true])",
                         "not json", ""}) {
    EXPECT_FALSE(nanogpt_subscription_active(no)) << no;
  }
}

TEST(NanoGptAnswers, CatalogueKeepsSortedToolModels) {
  // "b" is listed before "a", so the expected order shows the sorting. "c" drops out for a false
  // flag, "d" for having no capabilities, and 5 because an id must be a string even when the tool
  // flag is true.
  auto ids = nanogpt_tool_models(Json::parse(R"({"data":[
      {"id":"b","capabilities":{"tool_calling":true}},
      {"id":"a","capabilities":{"tool_calling":true}},
      {"id":"c","capabilities":{"tool_calling":false}},
      {"id":"d"},
      {"id":5,"capabilities":{"tool_calling":true}}]})"));
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b"}));

  struct Case {
    std::string body;
    std::string error;
  };
  // The first row has both "error" and "data", and the error wins. A flat error has no message to
  // quote and reads "unknown error", while an empty message is quoted as it is. A top-level array
  // fails the same way as an object without "data".
  const std::vector<Case> cases = {
      {R"({"error":{"message":"bad key"},"data":[]})", "NanoGPT API returned an error: bad key"},
      {R"({"error":"flat"})", "NanoGPT API returned an error: unknown error"},
      {R"({"error":{"message":""}})", "NanoGPT API returned an error: "},
      {R"([1])", "Missing 'data' field in JSON response"},
      {R"({"models":[]})", "Missing 'data' field in JSON response"},
  };
  for (const auto& c : cases) {
    auto r = nanogpt_tool_models(Json::parse(c.body));
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().details, c.error);
  }
  // An empty catalogue is a success with no ids, unlike a missing "data" field.
  EXPECT_TRUE(nanogpt_tool_models(Json::parse(R"({"data":[]})"))->empty());
}

TEST(LiteLlmAnswers, CustomHeaderLines) {
  // Lines may end in CRLF or LF, and one without a colon is skipped. The second "A" replaces the
  // first, so 3 remains, and "C:" is kept with an empty value. The escapes around "D" and "four"
  // are Unicode spaces, which must be trimmed like ASCII ones; the space inside "two words" stays.
  auto headers = parse_custom_header_lines(
      "A: 1\r\nno colon here\n\n  B :  two words  \nA: 3\nC:\n\u3000D\u00a0:\u2003four\u00a0\u00a0");
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"A", "3"}, {"B", "two words"}, {"C", ""}, {"D", "four"}}));
  EXPECT_TRUE(parse_custom_header_lines("").empty());
}

TEST(LiteLlmAnswers, ModelInfoEntries) {
  auto models = litellm_model_entries(Json::parse(R"({"data":[
      {"model_name":"a","model_info":{"max_input_tokens":1000,"supports_prompt_caching":true}},
      {"model_name":"route/*"},
      {"model_name":7},
      {"model_name":"b","model_info":{"max_input_tokens":-5,"supports_prompt_caching":"yes"}},
      {"model_name":"c","model_info":{"max_input_tokens":12.5}},
      {"model_name":"z","model_info":{"max_input_tokens":0}},
      {"model_name":"a"}]})"));
  ASSERT_TRUE(models.has_value());
  // Stops the test here on a wrong count, before the fixed indexes below are used. The order is a,
  // b, c, z, a: input order, with the duplicate kept.
  ASSERT_EQ(models->size(), 5u);
  EXPECT_EQ((*models)[0].name, "a");
  EXPECT_EQ((*models)[0].context_limit, 1000u);
  EXPECT_EQ((*models)[0].supports_cache_control, true);
  // For "b", -5 and "yes" have the wrong type, so both fields are left unset while the entry
  // itself survives.
  EXPECT_FALSE((*models)[1].context_limit.has_value());
  EXPECT_FALSE((*models)[1].supports_cache_control.has_value());
  EXPECT_FALSE((*models)[2].context_limit.has_value());
  // An explicit 0 is reported as 0, distinct from the unset limit of "b" and "c".
  EXPECT_EQ((*models)[3].context_limit, 0u);
  EXPECT_EQ((*models)[4].name, "a");
  EXPECT_FALSE(litellm_model_entries(Json::parse(R"({"data":{}})")).has_value());
}

TEST(OllamaCloudAnswers, FirstIntegerContextLengthWins) {
  struct Case {
    std::string body;
    std::optional<std::uint64_t> length;
  };
  // Document order decides: "z" comes before "a" and gives 1, where sorted keys would give 2.
  // Values that are not non-negative integers are passed over, so 131072.0 yields to the 8192
  // after it. The key must end in ".context_length" with its dot; nothing need stand before the
  // dot, but a bare "context_length" does not count.
  const std::vector<Case> cases = {
      {R"({"model_info":{"general.architecture":"qwen3","qwen3.context_length":262144}})", 262144},
      {R"({"model_info":{"a.context_length":131072.0,"b.context_length":8192}})", 8192},
      {R"({"model_info":{"z.context_length":1,"a.context_length":2}})", 1},
      {R"({"model_info":{".context_length":77}})", 77},
      {R"({"model_info":{"context_length":4096}})", std::nullopt},
      {R"({"model_info":{"x.context_length":-1,"y.context_length":"8"}})", std::nullopt},
      {R"({"model_info":[]})", std::nullopt},
      {R"({"details":{}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ollama_context_length(Json::parse(c.body)), c.length) << c.body;
}

}  // namespace
}  // namespace tovan::hosted
