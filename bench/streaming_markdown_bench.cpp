// Streaming a reply into the markdown buffer a few bytes at a time: plain prose, and a
// long fenced code block that stays open until its end. The block must cost about as
// much per byte as prose, since the scan resumes inside it instead of starting over.
#include <benchmark/benchmark.h>

#include <string>

#include "tovan/streaming_markdown/streaming_buffer.hpp"

namespace {

std::string prose(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "Some words with **bold** and `code` in them.\n";
  return text;
}

std::string code_block(std::size_t bytes) {
  std::string text = "```cpp\n";
  while (text.size() < bytes) text += "int value = compute(value, 42); // a comment\n";
  return text + "```\n";
}

void stream(benchmark::State& state, const std::string& reply) {
  for (auto _ : state) {
    tovan::streaming_markdown::StreamingBuffer buffer;
    std::size_t handed = 0;
    for (std::size_t pos = 0; pos < reply.size(); pos += 8) {
      if (auto piece = buffer.push(std::string_view(reply).substr(pos, 8))) handed += piece->size();
    }
    handed += buffer.flush().size();
    benchmark::DoNotOptimize(handed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}

void BM_StreamProse(benchmark::State& state) { stream(state, prose(static_cast<std::size_t>(state.range(0)))); }
void BM_StreamCodeBlock(benchmark::State& state) {
  stream(state, code_block(static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_StreamProse)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_StreamCodeBlock)->Arg(4 << 10)->Arg(64 << 10);

}  // namespace

BENCHMARK_MAIN();
