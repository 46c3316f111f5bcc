/*
 * Checks the pure helpers behind the OpenAI provider: path clean-up and classification, the choice
 * between the chat and Responses endpoints, changes to a chat body for particular servers, and the
 * parsing of custom headers. They take plain values and need no server. Together they decide where
 * a request goes and what form it has, so a changed row here means changed traffic for some
 * provider.
 */
#include "tovan/openai/openai_paths.hpp"

#include <gtest/gtest.h>

#include "tovan/openai/openai_provider.hpp"

namespace tovan::openai {
namespace {

TEST(OpenAiPaths, NormalizeAndClassify) {
  // Trailing slashes go, but a path of slashes alone keeps one. A missing leading slash is not
  // added, and empty stays empty.
  const std::pair<const char*, const char*> norm[] = {
      {"/", "/"}, {"//", "/"}, {"/v1/chat/completions/", "/v1/chat/completions"}, {"v1/models//", "v1/models"}, {"", ""},
      {"é/", "é"}};
  for (auto [in, out] : norm) EXPECT_EQ(normalize_path(in), out) << in;
  // Classification ignores case and a trailing slash, and "responses" also counts as a middle
  // segment.
  EXPECT_TRUE(is_chat_completions_path("/V1/Chat/Completions/"));
  EXPECT_TRUE(is_responses_path("v1/RESPONSES"));
  EXPECT_TRUE(is_responses_path("x/responses/y"));
  EXPECT_FALSE(is_responses_path("v1/chat/completions"));
}

TEST(OpenAiPaths, DeriveEndpoint) {
  struct Case {
    const char* base;
    const char* endpoint;
    const char* def;
    const char* out;
  };
  // A known ending, chat/completions or responses, is swapped for the wanted endpoint and what
  // precedes it is kept: /openai/v1/chat/completions/ gives /openai/v1/responses. An unknown path
  // such as api/custom gives the default instead, with a leading slash if the base had one.
  const Case cases[] = {
      {"v1/chat/completions", "responses", "v1/responses", "v1/responses"},
      {"/openai/v1/chat/completions/", "responses", "v1/responses", "/openai/v1/responses"},
      {"api/custom", "responses", "v1/responses", "v1/responses"},
      {"/api/custom", "responses", "v1/responses", "/v1/responses"},
      {"v1/responses", "responses", "v1/responses", "v1/responses"},
      {"v1/chat/completions", "models", "v1/models", "v1/models"},
      {"/openai/v1/responses", "models", "v1/models", "/openai/v1/models"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_endpoint_path(c.base, c.endpoint, c.def), c.out) << c.base;
}

TEST(OpenAiEndpointChoice, PathThenModel) {
  EXPECT_TRUE(uses_responses("openai", "v1/chat/completions", "gpt-5-mini"));
  EXPECT_FALSE(uses_responses("openai", "v1/chat/completions", "gpt-4.1"));
  // Differs from the first check in its leading slash as well as the model: spelled like this, the
  // path keeps a gpt-5 model on chat completions.
  EXPECT_FALSE(uses_responses("openai", "/v1/chat/completions", "gpt-5"));
  EXPECT_TRUE(uses_responses("custom", "v1/responses", "llama"));
  // For this name even an explicit Responses path does not select that endpoint.
  EXPECT_FALSE(uses_responses("nearai", "v1/responses", "gpt-5"));
  for (const char* m : {"gpt-5", "gpt-5.1-mini", "openai/o3", "o4-mini"}) EXPECT_TRUE(uses_responses("openai", "v1/chat/completions", m)) << m;
  // gpt-50 guards against a bare prefix match: the family name must end where the number ends. An
  // "openai/" in front of the model, as in the row above, does no harm.
  for (const char* m : {"gpt-4o", "gpt-50"}) EXPECT_FALSE(uses_responses("openai", "v1/chat/completions", m)) << m;
}

TEST(OpenAiBodyAdjustments, ServersKnownByName) {
  using provider::Json;
  const Json base = Json::parse(
      R"({"model":"gpt-5","messages":[{"role":"developer","content":"s"}],"max_completion_tokens":9,"reasoning_effort":"low"})");
  // The body is taken by value and a null one is replaced by a copy of base, so no call sees the
  // changes of an earlier one.
  auto adjusted = [&](const char* name, provider::ModelConfig config = provider::ModelConfig::for_model("m"),
                      Json body = Json()) {
    if (body.is_null()) body = base;
    adjust_chat_body(name, config, nullptr, body);
    return body.dump();
  };
  // Expected texts depend on key order, which is insertion order: the renamed token limit is
  // appended and so comes after reasoning_effort.
  EXPECT_EQ(adjusted("nearai"),
            R"({"model":"gpt-5","messages":[{"role":"system","content":"s"}],"reasoning_effort":"low","max_tokens":9})");
  Json llama = base;
  llama["model"] = "llama-3";
  EXPECT_EQ(adjusted("pleumrouter", provider::ModelConfig::for_model("m"), llama),
            R"({"model":"llama-3","messages":[{"role":"system","content":"s"}],"max_completion_tokens":9})");
  // For this server the effort follows the configuration. None configured removes the field, Max
  // is written as xhigh, and Off leaves the body's own "low" alone.
  EXPECT_EQ(adjusted("meta"), R"({"model":"gpt-5","messages":[{"role":"developer","content":"s"}],"max_completion_tokens":9})");
  EXPECT_EQ(adjusted("meta", provider::ModelConfig::for_model("m").with_thinking_effort(provider::ThinkingEffort::Max)),
            R"({"model":"gpt-5","messages":[{"role":"developer","content":"s"}],"max_completion_tokens":9,"reasoning_effort":"xhigh"})");
  EXPECT_EQ(adjusted("meta", provider::ModelConfig::for_model("m").with_thinking_effort(provider::ThinkingEffort::Off)), base.dump());
  EXPECT_EQ(adjusted("openai"), base.dump());

  provider::ModelInfo entry;
  entry.name = "m";
  entry.request_params = Json::parse(R"({"stream":false,"top_k":5})");
  Json body = Json::parse(R"({"model":"m","stream":true})");
  // Parameters of the model entry fill in what the body lacks: top_k is added, but its
  // stream:false does not displace the true already there.
  adjust_chat_body("openai", provider::ModelConfig::for_model("m"), &entry, body);
  EXPECT_EQ(body.dump(), R"({"model":"m","stream":true,"top_k":5})");
}

TEST(ParseCustomHeaders, PairsSplitOnCommaThenEqualsAndTrimmed) {
  // Splits at the first equals sign, so B keeps "x=y". A piece without one is dropped, while an
  // empty value is kept.
  EXPECT_EQ(parse_custom_headers("A=1,B=x=y,broken,C="),
            (std::map<std::string, std::string>{{"A", "1"}, {"B", "x=y"}, {"C", ""}}));
  // Space around names and values is trimmed, the no-break space included, but inner spaces stay.
  // An empty name is still stored.
  EXPECT_EQ(parse_custom_headers(" A = 1 ,\tB=x = y\u00a0, =z"),
            (std::map<std::string, std::string>{{"", "z"}, {"A", "1"}, {"B", "x = y"}}));
}

}  // namespace
}  // namespace tovan::openai
