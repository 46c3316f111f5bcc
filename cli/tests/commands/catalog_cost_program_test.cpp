// What a turn cost, as a headless run reports it: estimated from the catalogue's
// per-million prices for a catalogued model, from a declared definition's per-token
// prices for its own models, and not at all for a model nobody prices.
#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

using CatalogCost = ProgramTest;

// The answering model is the one priced, as the server names it.
loopback::Reply chat_answer_with_usage(const std::string& model, int prompt, int completion) {
  const std::string head = R"({"id":"c1","object":"chat.completion.chunk","model":")" + model + R"(",)";
  return loopback::Reply::sse_data(
      {head + R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Priced answer."},"finish_reason":null}]})",
       head + R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
       head + R"("choices":[],"usage":{"prompt_tokens":)" +
           std::to_string(prompt) + R"(,"completion_tokens":)" + std::to_string(completion) +
           R"(,"total_tokens":)" + std::to_string(prompt + completion) + "}}",
       "[DONE]"});
}

nlohmann::json metadata_of(const os::ProcessOutput& r) {
  auto doc = nlohmann::json::parse(r.stdout_text, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.stdout_text;
  if (doc.is_discarded() || !doc.contains("metadata")) return nlohmann::json::object();
  return doc["metadata"];
}

TEST_F(CatalogCost, ACataloguedAnthropicModelIsPricedFromTheCatalogue) {
  loopback::Server server;
  // The dated name the API answers with maps onto the catalogue's record.
  server.handle([](const loopback::RecordedRequest&) {
    return anthropic_answer("Hello.", "claude-sonnet-4-5-20250929");
  });
  auto r = tovan({"run", "-t", "say hi", "--output-format", "json", "--quiet"},
                 anthropic_env(server.url(), "claude-sonnet-4-5"));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  auto meta = metadata_of(r);
  ASSERT_EQ(meta.value("input_tokens", -1), 10) << meta.dump();
  ASSERT_EQ(meta.value("output_tokens", -1), 3) << meta.dump();
  // 10 × $3 + 3 × $15 per million tokens.
  ASSERT_TRUE(meta.contains("cost_usd")) << meta.dump();
  EXPECT_NEAR(meta["cost_usd"].get<double>(), 75e-6, 1e-12) << meta.dump();
}

TEST_F(CatalogCost, ADeclaredDefinitionPricesItsOwnModelsOnly) {
  struct Case {
    std::string model;
    std::optional<double> cost;
  };
  // 1000 × $0.000002 + 100 × $0.00001 for the priced model.
  const std::vector<Case> cases = {{"priced-1", 0.003}, {"free-form", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    loopback::Server server;
    server.handle([&c](const loopback::RecordedRequest&) { return chat_answer_with_usage(c.model, 1000, 100); });
    fs::create_directories(root() / "config" / "custom_providers");
    std::ofstream(root() / "config" / "custom_providers" / "custom_priced.json")
        << R"({"name":"custom_priced","engine":"openai","display_name":"Priced","base_url":")" << server.url()
        << R"(/v1","api_key_env":"PRICED_KEY","models":[)"
        << R"({"name":"priced-1","input_token_cost":0.000002,"output_token_cost":0.00001,"currency":"USD"},)"
        << R"({"name":"free-form"}]})";
    auto r = tovan({"run", "-t", "say hi", "--output-format", "json", "--quiet"},
                   {{"TOVAN_PROVIDER", "custom_priced"},
                    {"TOVAN_MODEL", c.model},
                    {"PRICED_KEY", "k"},
                    {"TOVAN_DISABLE_SESSION_NAMING", "true"}});
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    auto meta = metadata_of(r);
    EXPECT_EQ(meta.value("input_tokens", -1), 1000) << meta.dump();
    if (c.cost) {
      ASSERT_TRUE(meta.contains("cost_usd")) << meta.dump();
      EXPECT_NEAR(meta["cost_usd"].get<double>(), *c.cost, 1e-12) << meta.dump();
    } else {
      EXPECT_FALSE(meta.contains("cost_usd")) << meta.dump();
    }
  }
}

}  // namespace
}  // namespace tovan::cli::testing
