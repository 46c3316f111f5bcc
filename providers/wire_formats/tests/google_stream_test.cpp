/*
 * Checks how a streamed Google answer is read line by line. run feeds the lines to one
 * StreamParser, calls finish after the last, and turns each result into a string with describe,
 * next to the warnings and message ids seen on the way. The tests cover messages with their usage
 * record, chunks cut across lines, and error chunks. The last one uses the async stream and the
 * parser's fail directly, since run reaches neither.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/wire_formats/google.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::wire_formats::google {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

std::string describe(const StreamResult& r) {
  if (!r) return "error " + r.error().display();
  std::string out;
  if (r->message) {
    out += "msg";
    for (const auto& c : r->message->content) {
      if (const auto* t = std::get_if<TextContent>(&c)) out += " text(" + t->text + ")";
      if (const auto* t = std::get_if<ThinkingContent>(&c)) out += " think(" + t->thinking + ")";
      if (const auto* t = std::get_if<ToolRequest>(&c)) out += " tool(" + t->tool_call->name + ")";
    }
  }
  if (r->usage) {
    const auto& u = *r->usage;
    const auto n = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    out += fmt::format("usage({} in={} out={} id={} finish={})", u.model, n(u.usage.input_tokens),
                       n(u.usage.output_tokens), u.response_id.value_or("-"),
                       u.finish_reasons ? fmt::format("{}", fmt::join(*u.finish_reasons, ",")) : "-");
  }
  return out;
}

using V = std::vector<std::string>;

// There is one item for each result but an id only for those with a message, so the two lists can
// differ in length: the first test has four items and three ids.
struct Outcome {
  V items;
  V warnings;
  std::vector<std::string> ids;
};

Outcome run(const V& lines) {
  Outcome out;
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    if (level == LogLevel::Warn && target == "tovan_provider_types::formats::google") out.warnings.emplace_back(message);
  });
  StreamParser p;
  std::vector<StreamResult> items;
  for (const auto& l : lines) p.feed_line(l, items);
  // Tells the parser that the input is over. A chunk still waiting for its other half is dropped
  // at this point with neither an item nor a warning.
  p.finish(items);
  // The sink refers to the local outcome, so it must be gone before the function returns.
  set_log_sink({});
  for (const auto& i : items) {
    out.items.push_back(describe(i));
    if (i && i->message) out.ids.push_back(i->message->id.value_or(""));
  }
  return out;
}

// The text goes into the JSON as it is, so it must not contain quotes, backslashes or control
// characters. Doubled braces are how fmt writes a single one.
std::string text_chunk(std::string_view text) {
  return fmt::format(R"(data: {{"candidates":[{{"content":{{"role":"model","parts":[{{"text":"{}"}}]}}}}]}})", text);
}

TEST(GoogleStream, PartsThenOneUsageRecordAtTheEnd) {
  // Only the first candidate counts, so "other" and its finish reason appear nowhere. The usage
  // record is put together from several chunks: output 9 and gemini-late replace the earlier
  // values, r1 stays because no later chunk has an id, and the last chunk, with only a cache
  // count, does not wipe the 3 and the 9.
  const Outcome r = run({
      "event: message",
      "id: 1",
      R"(data: {"candidates":[{"content":{"parts":[{"text":"Hel"},{"text":"lo"}]}},{"content":{"parts":[{"text":"other"}]},"finishReason":"OTHER"}],)"
      R"("usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1},"modelVersion":"gemini-early","responseId":"r1"})",
      "",
      R"(data: {"candidates":[{"content":{"parts":[{"functionCall":{"name":"dev__shell","args":{}}}]},"finishReason":"STOP"}],)"
      R"("usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":9},"modelVersion":"gemini-late"})",
      R"(data: {"usageMetadata":{"cachedContentTokenCount":2}})",
  });
  EXPECT_EQ(r.items, (V{"msg text(Hel)", "msg text(lo)", "msg tool(dev__shell)",
                        "usage(gemini-late in=3 out=9 id=r1 finish=STOP)"}));
  ASSERT_EQ(r.ids.size(), 3U);
  // 36 is the length of a UUID written with its hyphens, so this is not the response id r1. All
  // messages of one stream share it.
  EXPECT_EQ(r.ids[0].size(), 36U);
  EXPECT_EQ(r.ids[0], r.ids[1]);
  EXPECT_EQ(r.ids[1], r.ids[2]);
  EXPECT_TRUE(r.warnings.empty());
  // No usage anywhere: only the messages.
  EXPECT_EQ(run({text_chunk("a")}).items, (V{"msg text(a)"}));
}

TEST(GoogleStream, TruncatedChunksAreJoinedAndBrokenOnesSkipped) {
  struct Case {
    const char* name;
    V lines;
    V items;
    std::size_t warnings;
  };
  // The first 40 characters end right after "role": and so leave JSON that is cut short, not
  // wrong.
  const std::string whole = text_chunk("joined");
  const std::string head = whole.substr(0, 40);
  const std::string tail = whole.substr(40);
  // A chunk cut short is held and the next line is joined to it; one that is wrong in itself, like
  // {nope}, is dropped with a warning. The prefix is only removed with its space, so "data:" lands
  // in the middle of the held text and spoils it.
  const Case cases[] = {
      {"split over two data lines", {head, "data: " + tail}, {"msg text(joined)"}, 0},
      {"continued by a plain line", {head, tail}, {"msg text(joined)"}, 0},
      {"data: without the space is appended unchanged", {head, "data:" + tail}, {}, 1},
      {"data: without the space alone is skipped", {"data:" + whole.substr(6)}, {}, 0},
      {"broken chunk, then the stream goes on", {"data: {nope}", text_chunk("after")}, {"msg text(after)"}, 1},
      {"broken pending text is dropped", {head, "data: }}", text_chunk("after")}, {"msg text(after)"}, 1},
      {"pending at the end is dropped silently", {text_chunk("a"), head}, {"msg text(a)"}, 0},
      {"[DONE] with spaces ends the stream",
       {R"(data: {"usageMetadata":{"promptTokenCount":1},"modelVersion":"m"})", "data:  [DONE] ", text_chunk("late")},
       {"usage(m in=1 out=- id=- finish=-)"},
       0},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.lines);
    EXPECT_EQ(r.items, c.items) << c.name;
    EXPECT_EQ(r.warnings.size(), c.warnings) << c.name;
    for (const auto& w : r.warnings) EXPECT_TRUE(w.starts_with("Failed to parse streaming chunk: ")) << w;
  }
}

TEST(GoogleStream, ErrorChunkEndsTheStream) {
  // Text b is not read any more once the error has come. An error without status and message is
  // reported as UNKNOWN and "Unknown error".
  EXPECT_EQ(run({text_chunk("a"), R"(data: {"error":{"code":429,"message":"quota","status":"RESOURCE_EXHAUSTED"}})",
                 text_chunk("b")})
                .items,
            (V{"msg text(a)", "error Request failed: Google API error (RESOURCE_EXHAUSTED): quota"}));
  EXPECT_EQ(run({R"(data: {"error":{}})"}).items, (V{"error Request failed: Google API error (UNKNOWN): Unknown error"}));
}

// The coroutine holds references only, so the stream and the vector must outlive its run.
Task<void> drain(MessageStream& stream, V& seen) {
  while (auto item = co_await stream.next()) seen.push_back(describe(*item));
}

TEST(GoogleStream, ReadErrorIsTheLastItemOfTheAsyncStream) {
  // Without a finish reason the body's end cut the answer off.
  auto stream = google::response_to_streaming_message(openai::lines_of({text_chunk("x")}));
  V seen;
  loopback::run_task(drain(*stream, seen));
  // A lone chunk passed through run in the first test ends without an error; the async stream is
  // the one that reports the early end.
  EXPECT_EQ(seen, (V{"msg text(x)", "error Network error: the stream ended before the answer was complete"}));
  StreamParser p;
  std::vector<StreamResult> items;
  // After a failure the parser takes no more input: the line fed next adds nothing, and the error
  // stays the only item.
  p.fail(stream_decode_error("stream did not contain valid UTF-8"), items);
  p.feed_line(text_chunk("y"), items);
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(describe(items[0]), "error Network error: Stream decode error: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace tovan::wire_formats::google
