// What an agent span (open, one record, close) costs the emitting thread with the file
// layer alone and with the Langfuse observation layer beside it. The export work itself
// runs on the exporter's thread; only the copying and queueing is measured here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "tovan/langfuse/observation_layer.hpp"
#include "tovan/log/file_layer.hpp"
#include "tovan/log/filter.hpp"
#include "tovan/log/log.hpp"
#include "tovan/log/subscriber.hpp"

namespace {

using namespace tovan;

std::shared_ptr<log::Subscriber> stack(const std::filesystem::path& file, bool langfuse) {
  auto layer = log::FileLayer::open(file);
  if (!layer) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    std::exit(1);
  }
  log::Subscriber::Builder builder;
  builder.add(std::move(*layer), log::Filter::from_variable(std::nullopt, {"tovan_cli=info"}));
  if (langfuse) {
    // A client-less batch manager: nothing is sent, the layer's work is all there is.
    auto exporter = std::make_shared<langfuse::Exporter>(
        std::make_shared<langfuse::LangfuseBatchManager>(nullptr, "pk", "sk", "http://localhost:3000"));
    builder.add(std::make_shared<langfuse::ObservationLayer>(std::move(exporter)),
                log::Filter::level_floor(log::Level::debug));
  }
  return builder.build();
}

void span_cycle(benchmark::State& state, bool langfuse) {
  const auto file = std::filesystem::temp_directory_path() / "tovan_bench_langfuse.log";
  auto subscriber = stack(file, langfuse);
  const log::Context root(subscriber);
  for (auto _ : state) {
    auto span = TOVAN_SPAN_IN(root, log::Level::info, "tovan::agents::agent", "dispatch_tool_call",
                              {"session.id", "20250101_1"}, {"gen_ai.tool.name", "developer__shell"},
                              {"gen_ai.tool.call.id", "call_1"}, {"output", log::empty});
    span.record("output", "{\"status\":\"success\"}");
    benchmark::DoNotOptimize(span.id());
  }
  subscriber.reset();
  std::filesystem::remove(file);
}

void BM_SpanFileLayerOnly(benchmark::State& state) { span_cycle(state, false); }
void BM_SpanWithObservationLayer(benchmark::State& state) { span_cycle(state, true); }

BENCHMARK(BM_SpanFileLayerOnly);
BENCHMARK(BM_SpanWithObservationLayer);

}  // namespace

BENCHMARK_MAIN();
