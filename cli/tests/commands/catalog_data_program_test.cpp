// Records the carried catalogue supplies reach a headless run: the model the API answers with
// is priced from the converted per-million figures.
#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using CatalogData = ProgramTest;

TEST_F(CatalogData, ConvertedRecordsPriceTheirModels) {
  struct Case {
    std::string model;
    double cost;
  };
  // 10 input and 3 output tokens at the package's prices per million.
  const Case cases[] = {{"claude-3-5-haiku-20241022", 10 * 0.8e-6 + 3 * 4e-6},
                        {"claude-opus-4-1-20250805", 10 * 15e-6 + 3 * 75e-6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    loopback::Server server;
    server.handle([&c](const loopback::RecordedRequest&) { return anthropic_answer("Hello.", c.model); });
    auto r = tovan({"run", "-t", "say hi", "--output-format", "json", "--quiet"},
                   anthropic_env(server.url(), c.model));
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    auto doc = nlohmann::json::parse(r.stdout_text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.stdout_text;
    const auto& meta = doc["metadata"];
    ASSERT_TRUE(meta.contains("cost_usd")) << meta.dump();
    EXPECT_NEAR(meta["cost_usd"].get<double>(), c.cost, 1e-12) << meta.dump();
  }
}

// NanoGPT's models came into the catalogue with the models.dev records; before, none of them
// was catalogued and such a turn had no price.
TEST_F(CatalogData, AServiceNewToTheCatalogueIsPriced) {
  const std::string model = "Baichuan4-Air";  // 32,768 tokens, $0.157 in and out per million
  // The answer names the model it came from: that name is the one priced.
  const std::string head = R"({"id":"c1","object":"chat.completion.chunk","model":")" + model + R"(",)";
  auto usage = [&head](int prompt, int completion) {
    return head + R"("choices":[],"usage":{"prompt_tokens":)" + std::to_string(prompt) +
           R"(,"completion_tokens":)" + std::to_string(completion) + R"(,"total_tokens":)" +
           std::to_string(prompt + completion) + "}}";
  };
  loopback::Server server;
  server.handle([&head, &usage](const loopback::RecordedRequest& r) {
    if (r.target == "/api/subscription/v1/usage") return loopback::Reply::json(200, R"({"active":false})");
    return loopback::Reply::sse_data(
        {head + R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Priced."},"finish_reason":null}]})",
         head + R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})", usage(10, 3), "[DONE]"});
  });
  std::map<std::string, std::string> env = {{"TOVAN_PROVIDER", "nano-gpt"},
                                            {"TOVAN_MODEL", model},
                                            {"NANOGPT_API_KEY", "ng-1"},
                                            {"NANOGPT_HOST", server.url()},
                                            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                            {"NO_COLOR", "1"}};
  auto r = tovan({"run", "-t", "say hi", "--output-format", "json", "--quiet"}, env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  auto doc = nlohmann::json::parse(r.stdout_text, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.stdout_text;
  const auto& meta = doc["metadata"];
  ASSERT_TRUE(meta.contains("cost_usd")) << meta.dump();
  EXPECT_NEAR(meta["cost_usd"].get<double>(), 13 * 0.157e-6, 1e-12) << meta.dump();
}

}  // namespace
}  // namespace tovan::cli::testing
