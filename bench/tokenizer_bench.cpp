// Token counting throughput of the o200k_base encoder on 10 MB of mixed text, beside the
// npm package's tokenizer timed by node on the same text in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovan/os/child_process.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/tokenizer/encoding.hpp"

namespace {

using tovan::tokenizer::Encoding;

// Prose, code, JSON, numbers, CJK, Cyrillic, emoji and whitespace runs, drawn with a fixed
// seed so that every run measures the same text.
const std::string& mixed_text() {
  // Built by the lambda on the first call and kept for the life of the process, so both benchmarks
  // read the same bytes. They fetch it before their loops start, which keeps the building out of
  // the measured time.
  static const std::string text = [] {
    const std::vector<std::string> prose = {
        "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "context", "window", "tokens", "model",
        "conversation", "summary", "permission", "approve", "request", "response", "It's", "they'll", "we've",
        "International", "Configuration", "unbelievable", "HTTPServer", "getValue", "snake_case_name"};
    const std::vector<std::string> code = {
        "int", "main()", "{", "}", "return", "std::vector<int>", "for", "(auto& x : xs)", "if", "else", "->", "==",
        "!=", "&&", "||", "0x1F", "nullptr", "#include", "<string>", "def", "self.value", "lambda", "=>", "const",
        "let", "import", "from", "fn", "impl", "pub", "mut", "Option<String>"};
    const std::vector<std::string> other = {
        "日本語", "テキスト", "東京", "中文", "测试", "한국어", "Привет", "мир", "Ελληνικά", "😀", "👍🏽", "🚀", "ü", "café",
        "naïve", "3.14159", "42", "1,000,000", "2024-01-01", "192.168.0.1", "{\"key\": \"value\"}", "[1, 2, 3]",
        "https://example.com/a/b?c=d", "user@example.org", "<|endoftext|>"};
    // Five of the fifteen entries are a single space, so about a third of the gaps are plain
    // spaces and the rest exercise newlines, tabs, punctuation and runs.
    const std::vector<std::string> gaps = {" ", " ", " ", " ", " ", "\n", "\n\n", "\t", "    ", ", ", ". ", "; ",
                                           ": ", "\r\n", "  "};
    // The standard fixes the output of mt19937 for a given seed, and plain % is used instead of a
    // library distribution, whose results may differ between implementations. Changing the seed, a
    // list or the order of the draws changes the text and makes older figures incomparable.
    std::mt19937 rng(2024);
    std::string out;
    // The loop may run past 10,000,000 by one word and one gap, at most 27 + 4 bytes, so 64 spare
    // bytes avoid a reallocation.
    out.reserve(10 * 1000 * 1000 + 64);
    while (out.size() < 10 * 1000 * 1000) {
      unsigned kind = rng() % 10;
      // Kinds 0 to 5 give prose, 6 and 7 code, 8 and 9 the rest: about 60, 20 and 20 percent of
      // the words.
      const auto& list = kind < 6 ? prose : kind < 8 ? code : other;
      out += list[rng() % list.size()];
      out += gaps[rng() % gaps.size()];
    }
    return out;
  }();
  return text;
}

const Encoding& encoding() {
  static const auto enc = *Encoding::o200k_base();
  return *enc;
}

void BM_CountTokens(benchmark::State& state) {
  const std::string& text = mixed_text();
  std::size_t tokens = 0;
  for (auto _ : state) {
    tokens = encoding().count(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_CountTokens)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One pass of each side, best of three, and their ratio. The npm figure excludes node's
// start-up and the loading of its rank table.
void BM_NpmTokenizerSameText(benchmark::State& state) {
  const std::string& text = mixed_text();
  const std::filesystem::path node = TOVAN_NODE;
  if (!std::filesystem::exists(node) || !std::filesystem::exists(std::filesystem::path(TOVAN_JS_TIKTOKEN_DIR))) {
    state.SkipWithError("node or the js-tiktoken package is missing");
    return;
  }
  auto file = tovan::os::TempFile::create(tovan::os::temp_folder(), "tokenizer-bench-", ".txt");
  if (!file) {
    state.SkipWithError("cannot create the text file");
    return;
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it. Binary mode keeps "\n" and "\r\n" as they are, so both sides count
  // the same bytes.
  std::ofstream(file->path(), std::ios::binary) << text;

  for (auto _ : state) {
    tovan::os::SpawnOptions options;
    options.argv = {node.string(), TOKENIZER_NPM_SCRIPT, TOVAN_JS_TIKTOKEN_DIR, file->path().string(), "3"};
    auto out = tovan::os::run_process(options);
    // Covers both a process that could not be run and one that ended badly. The output is parsed
    // only after this, since parse throws on text that is not JSON.
    if (!out || !out->status.success()) {
      state.SkipWithError("the npm tokenizer run failed");
      return;
    }
    const auto result = nlohmann::json::parse(out->stdout_text);
    const double npm_seconds = result.at("seconds").get<double>();
    const auto npm_tokens = result.at("tokens").get<std::size_t>();

    // Larger than any real pass, so the first one replaces it. Keeping the minimum also drops the
    // cost of loading the encoding when the first pass is what triggers it.
    double ours = 1e9;
    std::size_t our_tokens = 0;
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      our_tokens = encoding().count(text);
      ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double mb = static_cast<double>(text.size()) / 1e6;
    state.counters["npm_MB_per_s"] = mb / npm_seconds;
    state.counters["ours_MB_per_s"] = mb / ours;
    // Above 1 when this encoder is faster: 2.0 s for npm against 0.5 s here gives 4.
    state.counters["speedup"] = npm_seconds / ours;
    state.counters["same_count"] = npm_tokens == our_tokens ? 1 : 0;
    // Reports the time the script measured, not that of the whole child process.
    state.SetIterationTime(npm_seconds);
  }
}
BENCHMARK(BM_NpmTokenizerSameText)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
