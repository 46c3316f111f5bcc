// Reading a recorded chat-completions stream: the stream parser beside a plain JSON
// parse of each data line, over the same 50 MB of lines in the same run.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "tovan/wire_formats/openai_stream.hpp"

using namespace tovan::provider;
using namespace tovan::wire_formats::openai;

namespace {

// Text deltas with a little reasoning, a tool-call pass every 200 chunks, usage at the end.
const std::vector<std::string>& recorded_stream() {
  // Built on the first call and then shared. The benchmarks fetch it before their timed loops, so
  // building it is not measured.
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::size_t bytes = 0;
    // The empty entry stands for the blank line that ends a server-sent event. Only the data line
    // and its newline count towards the size limit.
    auto add = [&](std::string line) {
      bytes += line.size() + 1;
      out.push_back(std::move(line));
      out.emplace_back();
    };
    // Stops right after the "delta" key, so whatever is appended must supply the delta object and
    // then close the choice, the array and the chunk.
    const std::string head = R"(data: {"id":"chatcmpl-8f2a","object":"chat.completion.chunk","created":1766000000,)"
                             R"("model":"gpt-4o-2024-08-06","system_fingerprint":"fp_1","choices":[{"index":0,"delta":)";
    // `add` counts the bytes; clang does not see it change them in a loop condition.
    for (int i = 0;; ++i) {
      if (bytes >= 50u * 1024 * 1024) break;
      // In every 200 chunks, i % 200 = 199 makes the one tool call, 0, 50, 100 and 150 carry
      // reasoning, and the other 195 are text.
      if (i % 200 == 199) {
        add(head + R"({"tool_calls":[{"index":0,"id":"call_)" + std::to_string(i) +
            R"(","type":"function","function":{"name":"developer__shell","arguments":""}}]},"finish_reason":null}]})");
        // The backslashes belong to the JSON text. Decoded and joined, the three pieces read
        // {"command":"ls -la src/","timeout":30}, though none is valid JSON alone. They carry no
        // id or name, only index 0 to tie them to the call opened above.
        for (const char* frag : {R"({\"comm)", R"(and\":\"ls -la src/)", R"(\",\"timeout\":30})"}) {
          add(head + R"({"tool_calls":[{"index":0,"function":{"arguments":")" + frag + R"("}}]},"finish_reason":null}]})");
        }
        add(head + R"({},"finish_reason":"tool_calls"}]})");
      } else if (i % 50 == 0) {
        add(head + R"({"reasoning_content":"Considering the next step of the plan."},"finish_reason":null}]})");
      } else {
        add(head + R"({"content":" token)" + std::to_string(i % 97) + R"( and some more text"},"finish_reason":null}]})");
      }
    }
    add(R"(data: {"id":"chatcmpl-8f2a","choices":[],"usage":{"prompt_tokens":1200,"completion_tokens":900000,"total_tokens":901200}})");
    out.emplace_back("data: [DONE]");
    return out;
  }();
  return lines;
}

// Counts one newline per line, blank lines included, so the benchmarks that report throughput
// divide the same byte total by their time.
std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const auto& l : recorded_stream()) n += static_cast<std::int64_t>(l.size()) + 1;
  return n;
}

void BM_StreamParser(benchmark::State& state) {
  const auto& lines = recorded_stream();
  std::size_t items = 0;
  for (auto _ : state) {
    // A new parser for each pass, so nothing gathered from the previous pass carries over.
    ChatStreamParser parser;
    std::vector<StreamResult> out;
    for (const auto& l : lines) {
      parser.feed_line(l, out);
      items += out.size();
      // Emptied after each line so that items are counted once; the vector's storage is reused.
      out.clear();
    }
    parser.finish(out);
    items += out.size();
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_StreamParser)->Unit(benchmark::kMillisecond);

// The JSON type is the only difference between the two benchmarks built on this. Blank lines and
// the closing [DONE] marker are skipped because neither is JSON.
template <class J>
void plain_parse(benchmark::State& state) {
  const auto& lines = recorded_stream();
  std::size_t values = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      std::string_view s = l;
      if (!s.starts_with("data: ")) continue;
      s.remove_prefix(6);
      if (s == "[DONE]") continue;
      auto v = J::parse(s);
      // For an object, size() is its number of keys: 6 for an ordinary chunk here and 3 for the
      // usage chunk. Summing it gives the parse a visible use.
      values += v.size();
    }
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}

void BM_PlainParse(benchmark::State& state) { plain_parse<nlohmann::json>(state); }
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
void BM_PlainParseOrdered(benchmark::State& state) { plain_parse<tovan::Json>(state); }
BENCHMARK(BM_PlainParseOrdered)->Unit(benchmark::kMillisecond);

}  // namespace


namespace {
// Applies the same line filter as plain_parse(), then decodes each chunk on its own without a
// ChatStreamParser, which leaves out the work of following state from line to line.
void BM_ChunkDecodeOnly(benchmark::State& state) {
  const auto& lines = recorded_stream();
  std::size_t n = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      std::string_view s = l;
      if (!s.starts_with("data: ")) continue;
      s.remove_prefix(6);
      if (s == "[DONE]") continue;
      auto o = parse_streaming_chunk(s);
      n += o.index();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ChunkDecodeOnly)->Unit(benchmark::kMillisecond);
void BM_StrictOnly(benchmark::State& state) {
  const auto& lines = recorded_stream();
  std::size_t n = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      std::string_view s = l;
      if (!s.starts_with("data: ")) continue;
      s.remove_prefix(6);
      if (s == "[DONE]") continue;
      std::string err;
      auto o = parse_strict(s, &err);
      // The result is dereferenced at once, so each generated data line has to be valid for
      // parse_strict().
      n += o->size();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_StrictOnly)->Unit(benchmark::kMillisecond);
}
BENCHMARK_MAIN();
