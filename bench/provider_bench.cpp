// Per-turn costs of the chat-completions format: building the request for a long
// conversation with tools, and reading streamed chunks and tool arguments.
#include <benchmark/benchmark.h>

#include "tovan/wire_formats/openai.hpp"

using namespace tovan;
using namespace tovan::provider;
using namespace tovan::wire_formats::openai;

namespace {

// Times three in-memory steps of the chat-completions format: building a request body, parsing one
// streamed chunk and parsing damaged tool arguments. The input is made before each timed loop, by
// conversation_of and tools_of for the request and as a fixed string for the other two. The
// benchmarks share no state, so each can run alone or in any order.
std::vector<conversation::Message> conversation_of(int turns) {
  std::vector<conversation::Message> out;
  for (int i = 0; i < turns; ++i) {
    out.push_back(conversation::Message::user().with_text("Please look at file number " + std::to_string(i)));
    conversation::CallToolRequestParams p;
    p.name = "developer__shell";
    p.arguments = Json::parse(R"({"command":"cat src/file.cpp","timeout":30})");
    out.push_back(conversation::Message::assistant()
                      .with_content(conversation::thinking_content("I should read it.", ""))
                      .with_content(conversation::tool_request_content("call_" + std::to_string(i), std::move(p))));
    conversation::CallToolResult r;
    // At 300 turns these results alone add up to 600,000 characters.
    r.content.push_back(conversation::TextContent{std::string(2000, 'x')});
    out.push_back(conversation::Message::user().with_content(conversation::tool_response_content("call_" + std::to_string(i), std::move(r))));
  }
  return out;
}

std::vector<ToolDefinition> tools_of(int n) {
  std::vector<ToolDefinition> out;
  for (int i = 0; i < n; ++i) {
    // The schema shows two ways to allow null, an anyOf branch and a type list, plus an object
    // without properties, so request building meets each form.
    out.push_back({"ext__tool" + std::to_string(i), "A tool",
                   Json::parse(R"({"type":"object","properties":{"a":{"anyOf":[{"type":"string"},{"type":"null"}]},)"
                               R"("b":{"type":["integer","null"]},"c":{"type":"object"}}})")});
  }
  return out;
}

void BM_CreateRequest(benchmark::State& state) {
  const auto messages = conversation_of(static_cast<int>(state.range(0)));
  // Fixed at 50 for both sizes, so the gap between them comes from the messages: three per turn,
  // hence 30 against 900.
  const auto tools = tools_of(50);
  const auto config = ModelConfig::for_model("gpt-4o");
  for (auto _ : state) {
    auto body = create_request(config, "system prompt", messages, tools, true);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_CreateRequest)->Arg(10)->Arg(300);

void BM_StreamingChunk(benchmark::State& state) {
  const std::string payload =
      R"({"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":"Hello there, this is a token."},"finish_reason":null}]})";
  for (auto _ : state) benchmark::DoNotOptimize(parse_streaming_chunk(payload));
}
BENCHMARK(BM_StreamingChunk);

void BM_ToolArgumentsRepair(benchmark::State& state) {
  // Strict JSON would reject this text for three reasons: the code fence around it, the escape \d,
  // and a raw line break inside the path string.
  const std::string text = "```json\n{\"command\": \"echo \\d\", \"path\": \"a\nb\"}\n```";
  for (auto _ : state) benchmark::DoNotOptimize(parse_tool_arguments(text));
}
BENCHMARK(BM_ToolArgumentsRepair);

}  // namespace

BENCHMARK_MAIN();
