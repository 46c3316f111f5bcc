// Decoding, encoding and repairing a long conversation, beside a plain parse of the same
// bytes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tovan/conversation/conversation.hpp"
#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"

namespace tovan::conversation {
namespace {

// A turn pattern seen in real sessions: a question, an answer with thinking and a tool
// call, its result, and a closing answer.
std::vector<Message> build_messages(int count) {
  std::vector<Message> out;
  out.reserve(static_cast<size_t>(count));
  // The size is tested only between turns, and a turn adds four messages, so the loop can
  // overshoot: count = 10 builds 12 and the resize below cuts back to 10. Such a cut would leave
  // the last tool request without its response. The sizes registered at the end are multiples of
  // 4, so they keep whole turns.
  for (int i = 0; out.size() < static_cast<size_t>(count); ++i) {
    // The tool request and its response carry this same id, which is what pairs them.
    const std::string id = "call_" + std::to_string(i);
    // Turns overlap in time: turn 0 ends at 1700000003 while turn 1 starts at 1700000001, so
    // created does not rise steadily through the list.
    out.push_back(Message::user().with_id("msg_u" + std::to_string(i)).with_created(1700000000 + i).with_text(
        "Please look at file number " + std::to_string(i) + " and tell me what it does, in some detail."));
    Message a = Message::assistant().with_id("msg_a" + std::to_string(i)).with_created(1700000001 + i);
    a.content.push_back(thinking_content("The user wants a summary of the file; reading it first.", "sig" + id));
    a.content.push_back(text_content("Let me read it."));
    a.content.push_back(tool_request_content(
        id, CallToolRequestParams{{}, "developer__text_editor", Json{{"command", "view"}, {"path", "/src/f.cpp"}}, {}, {}}));
    a.metadata.inference = InferenceMetadata{"openai", "gpt-5", "gpt-5-2025", {}};
    a.metadata.usage = MessageUsage{1200, 80, 1280, 1000, {}, 0.0012, CostSource::Estimated, 900, 150, false};
    out.push_back(std::move(a));
    CallToolResult r;
    r.content.push_back(TextContent{"int main() {\n  return run(argc, argv);\n}\n", {}, Annotations{std::vector<Role>{Role::Assistant}, 0.5f, {}}});
    out.push_back(Message::user().with_id("msg_t" + std::to_string(i)).with_created(1700000002 + i).with_content(
        tool_response_content(id, r)));
    out.push_back(Message::assistant().with_id("msg_b" + std::to_string(i)).with_created(1700000003 + i).with_text(
        "The file starts the program and hands over to run()."));
  }
  out.resize(static_cast<size_t>(count));
  return out;
}

const std::string& encoded_text(int count) {
  // Each size is built and encoded once, outside the timed loops. Map nodes do not move when other
  // sizes are added, so the returned reference stays valid, and both parse benchmarks read
  // identical bytes for the same count.
  static std::map<int, std::string> cache;
  auto it = cache.find(count);
  if (it == cache.end()) {
    it = cache.emplace(count, compact_json(encode_messages(build_messages(count), FloatForm::Shortest))).first;
  }
  return it->second;
}

void BM_PlainParse(benchmark::State& state) {
  const std::string& text = encoded_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = Json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_StrictDecode(benchmark::State& state) {
  const std::string& text = encoded_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto messages = messages_from_json_text(text);
    if (!messages) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError(messages.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(messages);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Encode(benchmark::State& state) {
  const auto messages = build_messages(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Both steps are timed, building the JSON value and writing it out as text.
    std::string text = compact_json(encode_messages(messages, FloatForm::Shortest));
    benchmark::DoNotOptimize(text);
  }
}

void BM_Repair(benchmark::State& state) {
  const Conversation conversation(build_messages(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto fixed = fix_conversation(conversation);
    benchmark::DoNotOptimize(fixed);
  }
  // Hands the message count to the library as N, which the Complexity fit in the registration
  // needs.
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_PlainParse)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictDecode)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode)->Arg(10000)->Unit(benchmark::kMillisecond);
// The last four sizes double from 10000 to 80000, so linear work should about double in time at
// each step, while quadratic work would take about four times as long and fit oN badly.
BENCHMARK(BM_Repair)->Arg(1000)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
}  // namespace tovan::conversation

BENCHMARK_MAIN();
