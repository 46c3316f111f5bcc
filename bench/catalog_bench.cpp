// The model catalog's costs: the first parse of the carried catalog (what the first
// lookup in a process pays), a lookup once it is loaded, and a plain JSON parse of the
// same text beside them. A catalog of the full expected size is made by repeating the
// carried records under new keys.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "tovan/canonical/canonical_model_registry.hpp"

namespace {

using tovan::canonical::CanonicalModelRegistry;

constexpr std::size_t kFullSize = 7654;

const std::string& full_size_text() {
  static const std::string text = [] {
    auto carried = tovan::Json::parse(tovan::canonical::builtin_catalog_text());
    tovan::Json out = tovan::Json::array();
    for (std::size_t i = 0; out.size() < kFullSize; ++i) {
      for (const auto& record : carried) {
        if (out.size() == kFullSize) break;
        auto copy = record;
        copy["id"] = record["id"].get<std::string>() + "-v" + std::to_string(i);
        out.push_back(std::move(copy));
      }
    }
    return out.dump();
  }();
  return text;
}

void CatalogParseCarried(benchmark::State& state) {
  const auto text = tovan::canonical::builtin_catalog_text();
  for (auto _ : state) {
    auto loaded = CanonicalModelRegistry::load_text(text);
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CatalogParseCarried);

void PlainParseCarried(benchmark::State& state) {
  const auto text = tovan::canonical::builtin_catalog_text();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(PlainParseCarried);

void CatalogParseFullSize(benchmark::State& state) {
  const auto& text = full_size_text();
  for (auto _ : state) {
    auto loaded = CanonicalModelRegistry::load_text(text);
    if (!loaded || loaded->size() != kFullSize) state.SkipWithError("the full-size catalog did not load");
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(CatalogParseFullSize)->Unit(benchmark::kMillisecond);

void PlainParseFullSize(benchmark::State& state) {
  const auto& text = full_size_text();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(PlainParseFullSize)->Unit(benchmark::kMillisecond);

// A dated provider model name mapped onto its catalog record, the registry loaded.
void CatalogLookup(benchmark::State& state) {
  if (!CanonicalModelRegistry::global()) {
    state.SkipWithError("the carried catalog did not load");
    return;
  }
  for (auto _ : state) {
    auto found = tovan::canonical::lookup_canonical_model("anthropic", "claude-sonnet-4-5-20250929");
    if (!found) state.SkipWithError("the catalogued model was not found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(CatalogLookup);

}  // namespace

BENCHMARK_MAIN();
