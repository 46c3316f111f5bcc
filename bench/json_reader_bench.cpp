// The strict reader against a plain parse of the same text, so that the price of
// positions, repeat tracking and typed decoding stays visible.
#include <benchmark/benchmark.h>

#include <string>

#include "tovan/json/json.hpp"
#include "tovan/base/try.hpp"

namespace json = tovan::json;

namespace {

// About 4 MB of message-like records.
const std::string& corpus() {
  // Built by the lambda on the first call and returned by reference afterwards, so the benchmarks
  // all process the same bytes.
  static const std::string text = [] {
    std::string s = "[";
    for (int i = 0; i < 12000; ++i) {
      // The comma goes in front of each record but the first, since JSON allows none after the
      // last.
      if (i > 0) s += ",";
      // The raw literals are split around the counter, so i = 7 gives "id":"msg_7". Being raw,
      // they also pass the backslashes of \"quoting\" through to the JSON, which gives the parsers
      // escapes to undo besides the multi-byte characters.
      s += R"({"id":"msg_)" + std::to_string(i) +
           R"(","role":"assistant","created":1700000000,"content":[{"type":"text","text":"Here is the answer to )"
           R"(your question, with some detail about \"quoting\" and unicode: é€."},{"type":"toolRequest",)"
           R"("id":"call_1","toolCall":{"status":"success","value":{"name":"developer__shell","arguments":)"
           R"({"command":"ls -la /tmp","timeout":30.5,"flags":[1,2,3]}}}}],"metadata":{"userVisible":true,)"
           R"("agentVisible":true,"usage":{"inputTokens":1234,"outputTokens":56,"cost":0.0012,)"
           R"("costSource":"estimated","elapsedMs":987}}})";
    }
    s += "]";
    return s;
  }();
  return text;
}

// Typed target for the innermost object. The field reads are not checked one by one; finish() is
// the only step here whose result can make from_json fail, so it has to come after the last read
// and before the return. Metadata and Message follow the same pattern.
struct Usage {
  std::optional<std::int32_t> input, output;
  std::optional<double> cost;
  std::optional<std::string> cost_source;
  std::optional<std::uint64_t> elapsed;
  static json::Result<Usage> from_json(const json::Node& n) {
    json::ObjectReader r(n, "struct MessageUsage");
    Usage u;
    u.input = r.optional<std::int32_t>("inputTokens");
    u.output = r.optional<std::int32_t>("outputTokens");
    u.cost = r.optional<double>("cost");
    u.cost_source = r.optional<std::string>("costSource");
    u.elapsed = r.optional<std::uint64_t>("elapsedMs");
    TOVAN_TRY_VOID(r.finish());
    return u;
  }
};

struct Metadata {
  // These initial values do not act as fallbacks for absent keys, because from_json reads both
  // flags as required.
  bool user_visible = true, agent_visible = true;
  std::optional<Usage> usage;
  static json::Result<Metadata> from_json(const json::Node& n) {
    json::ObjectReader r(n, "struct MessageMetadata");
    Metadata m;
    m.user_visible = r.required<bool>("userVisible");
    m.agent_visible = r.required<bool>("agentVisible");
    m.usage = r.optional<Usage>("usage");
    TOVAN_TRY_VOID(r.finish());
    return m;
  }
};

// The root element type of BM_StrictDecode. Its content items stay generic JSON values, so the
// fields inside a text or toolRequest item are not decoded into types; only the envelope, metadata
// and usage are.
struct Message {
  std::optional<std::string> id;
  std::string role;
  std::int64_t created = 0;
  std::vector<tovan::Json> content;
  Metadata metadata;
  static json::Result<Message> from_json(const json::Node& n) {
    json::ObjectReader r(n, "struct Message");
    Message m;
    m.id = r.optional<std::string>("id");
    m.role = r.required<std::string>("role");
    m.created = r.required<std::int64_t>("created");
    m.content = r.required<std::vector<tovan::Json>>("content");
    m.metadata = r.required<Metadata>("metadata");
    TOVAN_TRY_VOID(r.finish());
    return m;
  }
};

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = tovan::Json::parse(corpus());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

// Goes through json::parse, where BM_NlohmannParse calls the JSON type's own parser, so the two
// show what that function adds.
void BM_PlainParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(corpus());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

// Stops at the document, without filling any typed value; the further time BM_StrictDecode takes
// is the price of decoding into Message.
void BM_ParseWithPositions(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = json::Document::parse(corpus());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

void BM_StrictDecode(benchmark::State& state) {
  for (auto _ : state) {
    auto messages = json::from_text<std::vector<Message>>(corpus());
    if (!messages) state.SkipWithError(messages.error().text().c_str());
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

void BM_Write(benchmark::State& state) {
  // Parsed once before the loop, so that only the writing is timed. BM_NlohmannDump prepares its
  // value the same way, which makes the two writers comparable.
  const auto v = *json::parse(corpus());
  for (auto _ : state) {
    auto text = json::write(v);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const auto v = *json::parse(corpus());
  for (auto _ : state) {
    auto text = v.dump();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}

}  // namespace

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWithPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
