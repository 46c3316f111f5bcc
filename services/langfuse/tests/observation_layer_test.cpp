// Spans and events through a real subscriber into the batch: which Langfuse events come
// out, in which order, with which members.
#include "tovan/langfuse/observation_layer.hpp"

#include <gtest/gtest.h>

#include "tovan/base/json.hpp"
#include "tovan/log/log.hpp"
#include "tovan/log/subscriber.hpp"

namespace tovan::langfuse {
namespace {


// Connects a real subscriber to an exporter whose sending loop is not started. Events therefore
// pile up in the batch for inspection, and the null HTTP client is not used.
class ObservationLayerTest : public ::testing::Test {
protected:
  ObservationLayerTest()
      : exporter(std::make_shared<Exporter>(std::make_shared<LangfuseBatchManager>(nullptr, "pk", "sk", "http://h"))) {
    log::Subscriber::Builder builder;
    // The debug floor is what keeps the trace-level span of the first test away from the layer.
    builder.add(std::make_shared<ObservationLayer>(exporter), log::Filter::level_floor(log::Level::debug));
    subscriber = builder.build();
  }
  std::vector<Json> batch() {
    std::vector<Json> out;
    // Waiting on the exporter's thread lets all work queued so far finish, and the copy can then
    // be read from the test's thread.
    exporter->run_and_wait([&](LangfuseBatchManager& m) { out.assign(m.batch().begin(), m.batch().end()); });
    return out;
  }
  std::vector<std::string> types(const std::vector<Json>& b) {
    std::vector<std::string> out;
    for (const auto& e : b) out.push_back(e["type"]);
    return out;
  }
  log::Context root() { return log::Context(subscriber); }

  std::shared_ptr<Exporter> exporter;
  std::shared_ptr<log::Subscriber> subscriber;
};

TEST_F(ObservationLayerTest, ASpanBecomesOneObservationOfTheProcessTrace) {
  {
    // `trace_output` is declared empty, so it is missing from the creation metadata and appears
    // only once it is recorded below.
    auto outer = TOVAN_SPAN_IN(root(), log::Level::info, "tovan::agents::agent", "reply", {"session.id", "s1"},
                               {"n", 7}, {"f", 2.0}, {"ok", true}, {"trace_output", log::empty});
    // Not the agent library's: skipped, its child hangs on "reply".
    auto cli = TOVAN_SPAN_IN(outer.context(), log::Level::info, "tovan_cli::x", "cli");
    // Below the debug floor, so it gets no observation. Together with "cli" that puts two skipped
    // spans between "reply" and the tool call.
    auto quiet = TOVAN_SPAN_IN(cli.context(), log::Level::trace, "tovan::agents::agent", "quiet");
    auto inner = TOVAN_SPAN_IN(quiet.context(), log::Level::warn, "tovan::agents::agent", "dispatch_tool_call",
                               {"input", "in"}, {"output", log::empty}, {"model_config", log::empty});
    // Two fields in one record make a single update.
    inner.record({{"output", "out"}, {"model_config", "m"}});
    TOVAN_LOG_INFO_IN(inner.context(), "tovan::agents::agent", "called", {"k", "v"});
    outer.record("trace_output", "done");
  }
  // Has no enclosing span, so it adds nothing to the batch.
  TOVAN_LOG_INFO_IN(root(), "tovan::agents::agent", "outside any span");

  const auto b = batch();
  // The first span brings the trace with it. Then come the two creations, the record, the log
  // event, the trace output and the two closes, innermost first because the spans are destroyed in
  // reverse order.
  EXPECT_EQ(types(b), (std::vector<std::string>{"trace-create", "observation-create", "observation-create",
                                                "span-update", "span-update", "trace-create", "observation-update",
                                                "observation-update"}));
  const Json& trace = b[0]["body"];
  EXPECT_EQ(trace["public"], false);
  EXPECT_EQ(trace["tags"], Json::array());

  const Json& reply = b[1]["body"];
  EXPECT_EQ(reply["name"], "reply");
  EXPECT_EQ(reply["traceId"], trace["id"]);
  EXPECT_TRUE(reply["parentObservationId"].is_null());
  EXPECT_EQ(reply["level"], "DEFAULT");
  // The float 2.0 arrives as text, while the integer and the boolean keep their type.
  EXPECT_EQ(reply["metadata"], Json::parse(R"({"session.id":"s1","n":7,"f":"2.0","ok":true})"));

  const Json& tool = b[2]["body"];
  EXPECT_EQ(tool["name"], "dispatch_tool_call");
  EXPECT_EQ(tool["parentObservationId"], reply["id"]);
  EXPECT_EQ(tool["level"], "WARNING");
  // Given at creation, `input` stays in the metadata.
  EXPECT_EQ(tool["metadata"], Json({{"input", "in"}}));

  const Json& recorded = b[3]["body"];
  // Comparing the dumps checks the order of the members as well as their values.
  EXPECT_EQ(recorded.dump(), Json::parse(R"({"id":)" + tool["id"].dump() + R"(,"traceId":)" + trace["id"].dump() +
                                          R"(,"type":"SPAN","output":"out","metadata":{"model_config":"m"}})")
                                 .dump());
  EXPECT_EQ(b[4]["body"]["metadata"], Json({{"message", "called"}, {"k", "v"}}));
  // The trace output was the only field of that record, so no span update accompanies it.
  EXPECT_EQ(b[5]["body"], Json({{"id", trace["id"]}, {"output", "done"}}));

  const Json& closed = b[6]["body"];
  EXPECT_EQ(closed["id"], tool["id"]);
  std::vector<std::string> keys;
  for (auto& [k, v] : closed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "type", "traceId", "endTime"}));
  EXPECT_TRUE(closed["endTime"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(b[7]["body"]["id"], reply["id"]);
}

TEST(ObservationLayerInterest, OnlyTheAgentLibrarysTargets) {
  // A null exporter is enough, since `interested` looks only at the target.
  ObservationLayer layer(nullptr);
  for (const char* yes : {"tovan::agents::agent", "tovan::state_machine"}) {
    EXPECT_TRUE(layer.interested({log::Kind::span, log::Level::info, yes, "x"})) << yes;
  }
  // Near misses: "tovan:" is one colon short and "Tovan::x" differs in case.
  for (const char* no : {"tovan_cli::session", "tovan", "tovan:", "Tovan::x", "mcp_client"}) {
    EXPECT_FALSE(layer.interested({log::Kind::span, log::Level::info, no, "x"})) << no;
  }
}

TEST(ObservationFields, ValueKinds) {
  Json o = Json::object();
  record_field(o, "a", log::Value(std::int64_t{-3}));
  record_field(o, "b", log::Value(0.5));
  record_field(o, "c", log::Value(1e20));
  record_field(o, "d", log::Value(log::Debug{"dbg"}));
  // Recording "a" again replaces the number -3 with a string but leaves it in first place, which
  // the compared dump shows.
  record_field(o, "a", log::Value(std::string("last")));
  EXPECT_EQ(o.dump(), R"({"a":"last","b":"0.5","c":"1e20","d":"dbg"})");
}

}  // namespace
}  // namespace tovan::langfuse
