/*
 * Checks how endpoint metadata is parsed, followed from endpoint to endpoint, cached and listed.
 * The parser is tested on JSON alone; the resolver and the listing run against a loopback server
 * whose replies are used up in the order they were queued. The request count is what shows whether
 * an answer came from the cache or from the network, so the number and order of queued replies
 * matter.
 */
#include <gtest/gtest.h>

#include "tovan/databricks/databricks_provider.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::databricks {
namespace {

using namespace std::chrono_literals;
using loopback::Reply;
using loopback::run_task;

// The last two fields of the metadata are the Responses flag and the reasoning flag.
TEST(ParseEndpointMetadata, CandidatesAndResponsesFlag) {
  auto a = parse_endpoint_metadata(Json::parse(
      R"({"name":"A","config":{"served_entities":[{"entity_name":"A","foundation_model":{"name":"x","provider":"p"}}]}})"));
  ASSERT_TRUE(a);
  // The entity name equals the endpoint's own name, so the foundation model "x" is taken instead.
  EXPECT_EQ(*a, (EndpointMetadata{"A", "x", "p", false, false}));
  EXPECT_EQ(a->to_model_info().resolved_model, "x");

  auto self = parse_endpoint_metadata(Json::parse(R"({"name":"my-claude","config":{"served_entities":[{"entity_name":"my-claude"}]}})"));
  ASSERT_TRUE(self);
  // With the endpoint's own name as the sole candidate there is no served model, and the reasoning
  // flag comes from the endpoint name.
  EXPECT_FALSE(self->served_model);
  EXPECT_TRUE(self->reasoning);

  // The API type is found although it sits deep inside the external model, under an unrelated key.
  auto responses = parse_endpoint_metadata(Json::parse(
      R"({"name":"e","config":{"served_models":[{"external_model":{"name":"gpt-5","provider":"openai","x":{"api_types":["openai/v1/responses"]}}}]},)"
      R"("pending_config":{"served_entities":[{"api_types":["openai/v1/responses"]}]}})"));
  ASSERT_TRUE(responses);
  EXPECT_TRUE(responses->supports_responses_api);
  EXPECT_TRUE(responses->reasoning);
  // A pending configuration can supply the served model, but its API types do not turn on the
  // Responses flag.
  auto pending_only = parse_endpoint_metadata(
      Json::parse(R"({"name":"e","pending_config":{"served_entities":[{"entity_name":"m","api_types":["openai/v1/responses"]}]}})"));
  ASSERT_TRUE(pending_only);
  EXPECT_EQ(pending_only->served_model, "m");
  EXPECT_FALSE(pending_only->supports_responses_api);

  // A missing name is an error, whereas an empty one is accepted.
  EXPECT_FALSE(parse_endpoint_metadata(Json::parse(R"({"config":{}})")));
  EXPECT_TRUE(parse_endpoint_metadata(Json::parse(R"({"name":""})")));
}

// The last character is two bytes in UTF-8, C3 A9, and each byte is escaped separately.
TEST(PercentEncode, KeepsUnreserved) { EXPECT_EQ(http::percent_encode("a b/c-d._~é"), "a%20b%2Fc-d._~%C3%A9"); }

// Builds the metadata of an endpoint that passes its calls on to another one. The provider value
// marks the target as an endpoint to look up next rather than a final model.
std::string forward_to(const std::string& name, const std::string& target) {
  return Json{{"name", name},
              {"config", {{"served_entities", {{{"external_model", {{"name", target}, {"provider", "databricks-model-serving"}}}}}}}}}
      .dump();
}

DatabricksProvider provider_for(loopback::Server& server) {
  DatabricksSettings s;
  s.host = server.url("/");
  s.auth = databricks_auth::TokenAuth{"t"};
  auto p = DatabricksProvider::create(std::move(s), nullptr, nullptr);
  EXPECT_TRUE(p) << p.error();
  return std::move(*p);
}

// A leads to B and B to C, which names a real model. The result keeps the name first asked for and
// takes the model and provider from the end of the chain.
TEST(ResolveEndpointMetadata, FollowsForwardingChains) {
  loopback::Server server;
  server.reply(Reply::json(200, forward_to("A", "B")));
  server.reply(Reply::json(200, forward_to("B", "C")));
  server.reply(Reply::json(200, R"({"name":"C","config":{"served_entities":[{"foundation_model":{"name":"claude-x","provider":"anthropic"}}]}})"));
  auto p = provider_for(server);
  auto m = run_task(p.resolve_endpoint_metadata("A", false));
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(*m, (EndpointMetadata{"A", "claude-x", "anthropic", false, true}));
  EXPECT_EQ(server.request(0).target, "/api/2.0/serving-endpoints/A");
  EXPECT_EQ(server.request(2).target, "/api/2.0/serving-endpoints/C");
  // Cached: no further request.
  EXPECT_TRUE(run_task(p.resolve_endpoint_metadata("A", false)));
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(ResolveEndpointMetadata, LoopsAndLongChainsStop) {
  loopback::Server server;
  server.reply(Reply::json(200, forward_to("A", "B")));
  server.reply(Reply::json(200, forward_to("B", "A")));
  // Adds one to the digit to get the next name, so e1 forwards to e2 and so on up to e5, which
  // forwards to e6.
  for (const char* n : {"1", "2", "3", "4", "5"}) server.reply(Reply::json(200, forward_to(std::string("e") + n, std::string("e") + char(n[0] + 1))));
  auto p = provider_for(server);
  auto loop = run_task(p.resolve_endpoint_metadata("A", false));
  ASSERT_TRUE(loop);
  // B points back to A, which was already visited, so the walk ends with B's answer and no third
  // request.
  EXPECT_EQ(*loop, (EndpointMetadata{"A", "A", "databricks-model-serving", false, false}));
  EXPECT_EQ(server.request_count(), 2u);
  auto chain = run_task(p.resolve_endpoint_metadata("e1", false));
  ASSERT_TRUE(chain);
  // Four lookups, e1 to e4, are the limit here. The fourth names e5, which is returned without
  // being looked up, and the fifth reply stays queued.
  EXPECT_EQ(chain->served_model, "e5");
  // Two from the loop plus four from the chain.
  EXPECT_EQ(server.request_count(), 6u);
}

TEST(ResolveEndpointMetadata, FailuresAreCachedForModelInfoButRetriedForChat) {
  loopback::Server server;
  server.reply(Reply::json(404, R"({"error_code":"RESOURCE_DOES_NOT_EXIST"})"));
  server.reply(Reply::json(200, R"({"name":"m x"})"));
  auto p = provider_for(server);
  auto first = run_task(p.resolve_endpoint_metadata("m x", false));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "Request failed: Databricks endpoint metadata is unavailable");
  // The failure is remembered, so asking again with false sends nothing.
  EXPECT_FALSE(run_task(p.resolve_endpoint_metadata("m x", false)));
  EXPECT_EQ(server.request_count(), 1u);
  // With true, a remembered failure is tried again, and this time the second reply is used.
  EXPECT_TRUE(run_task(p.resolve_endpoint_metadata("m x", true)));
  EXPECT_EQ(server.request(1).target, "/api/2.0/serving-endpoints/m%20x");
  // Unresolvable and unknown to the catalog: the default limit.
  EXPECT_EQ(run_task(p.fetch_context_limit("other", std::nullopt)), 128000u);
  // A limit passed in by the caller wins over the default.
  EXPECT_EQ(run_task(p.fetch_context_limit("other", 5u)), 5u);
}

// The four calls use the four replies in turn: a good list, a missing array, an HTTP error and
// broken JSON.
TEST(DatabricksListing, EndpointsAndErrors) {
  loopback::Server server;
  server.reply(Reply::json(200, R"({"endpoints":[{"name":"b"},{"config":{}},{"name":"a"}]})"));
  server.reply(Reply::json(200, R"({"items":[]})"));
  server.reply(Reply::text(503, "busy"));
  server.reply(Reply::json(200, "{"));
  auto p = provider_for(server);
  // The entry without a name is skipped, and the server's order is kept rather than sorted.
  EXPECT_EQ(run_task(p.fetch_supported_models()), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(run_task(p.fetch_supported_models()).error().details,
            "Unexpected response format from Databricks API: missing 'endpoints' array");
  EXPECT_EQ(run_task(p.fetch_supported_models()).error().details, "Failed to fetch Databricks models: 503 Service Unavailable busy");
  // The rest of the text comes from the JSON parser, so just the prefix is compared.
  EXPECT_TRUE(run_task(p.fetch_supported_models()).error().details.starts_with("Failed to parse Databricks API response: "));
}

}  // namespace
}  // namespace tovan::databricks
