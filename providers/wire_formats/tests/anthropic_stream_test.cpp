/*
 * Checks how a streamed Anthropic reply, read one server-sent-event line at a time, becomes
 * messages, a usage record and errors. Lines go through a fresh StreamParser, which appends
 * results to a vector, and each result is flattened to one string, so a test pins order, number
 * and content of the results with a single list. The message id, token counts and open blocks
 * carry over from line to line, so the order of the input lines matters. The last test drives the
 * same wire format through the asynchronous stream instead.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/wire_formats/anthropic.hpp"

namespace tovan::wire_formats::anthropic {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// An item can hold a message, a usage record or both. Optional parts are printed only when set, so
// an unexpected id, flag or block changes the string and fails the comparison.
std::string describe(const StreamResult& r) {
  if (!r) {
    std::string out = "error " + r.error().display();
    // Brackets in an expected string mean that a category was extracted; an error without one ends
    // after its display text.
    if (r.error().category) out += " [" + *r.error().category + "]";
    return out;
  }
  std::string out;
  if (r->message) {
    const Message& m = *r->message;
    out += "msg";
    if (m.id) out += "#" + *m.id;
    if (m.metadata.output_token_limit_reached) out += " LIMIT";
    for (const auto& c : m.content) {
      // A content kind that has no branch in this loop adds nothing to the string, so a test of
      // another kind needs a branch here first.
      if (const auto* t = std::get_if<TextContent>(&c)) out += " text(" + t->text + ")";
      if (const auto* t = std::get_if<ThinkingContent>(&c)) out += " think(" + t->thinking + "|" + t->signature + ")";
      if (const auto* t = std::get_if<RedactedThinkingContent>(&c)) out += " redacted(" + t->data + ")";
      if (const auto* t = std::get_if<ToolRequest>(&c)) {
        // The part after "@" is the call's metadata and the part after ":" is either name plus
        // arguments or the error code and message, because tool_call holds one or the other.
        out += fmt::format(" tool({}@{}:{})", t->id, compact(t->tool_meta.value_or(Json())),
                           t->tool_call ? t->tool_call->name + compact(*t->tool_call->arguments)
                                        : "error " + std::to_string(t->tool_call.error().code) + " " +
                                              t->tool_call.error().message);
      }
    }
  }
  if (r->usage) {
    const auto& u = *r->usage;
    // A dash marks an absent count and so keeps it distinct from a reported zero.
    const auto n = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    out += fmt::format("{}usage({} in={} out={} total={} id={} finish={} meta={} cost={})", out.empty() ? "" : " ",
                       u.model, n(u.usage.input_tokens), n(u.usage.output_tokens), n(u.usage.total_tokens),
                       u.response_id.value_or("-"),
                       u.finish_reasons ? fmt::format("{}", fmt::join(*u.finish_reasons, ",")) : "-",
                       u.metadata ? compact(*u.metadata) : "-", u.cost ? fmt::format("{}", *u.cost) : "-");
  }
  return out;
}

using V = std::vector<std::string>;

// All lines share one parser. With finish set to false the result holds only what the lines
// themselves produced, which lets a test show that an end marker closes the reply without the call
// to finish.
V run(const V& lines, bool finish = true) {
  StreamParser p;
  std::vector<StreamResult> items;
  for (const auto& l : lines) p.feed_line(l, items);
  if (finish) p.finish(items);
  V out;
  for (const auto& i : items) out.push_back(describe(i));
  return out;
}

// Puts exactly one space after the colon; tests about other spacing write the whole line out.
std::string sse(std::string_view json) { return "data: " + std::string(json); }

// Supplies the id, the model and a baseline of 10 input and 1 output tokens. A test that adds no
// later usage therefore expects total=11, and service_tier comes back in the record's meta part.
const std::string kStart =
    sse(R"({"type":"message_start","message":{"id":"msg_1","model":"claude-x","usage":{"input_tokens":10,"output_tokens":1,"service_tier":"standard"}}})");

// Text in the start of a text block is not emitted, while each text delta gives its own message,
// even an empty one. A missing space after "data:" is accepted, but a leading space makes the line
// no data line. The ping, the unparsable payload and the error event add no item, and reading goes
// on to "lo". Output tokens are replaced, not summed: 1 becomes 50, so the total is 10 + 50 = 60.
// The first stop reason stays although end_turn follows, and nothing is read after message_stop.
TEST(AnthropicStream, TextWithUsageAcrossEvents) {
  EXPECT_EQ(run({"event: message_start", kStart, "", ": comment",
                 sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":"ignored"}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})"),
                 R"(data:{"type":"ping"})",
                 R"( data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"skipped"}})",
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})"),
                 sse("not json"),
                 sse(R"({"type":"error","error":{"type":"overloaded_error"}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})"),
                 sse(R"({"type":"content_block_stop","index":0})"),
                 sse(R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_details":null},"usage":{"output_tokens":50}})"),
                 sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})"),
                 sse(R"({"type":"message_stop"})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"after stop"}})")}),
            (V{"msg#msg_1 text(Hel)", "msg#msg_1 text()", "msg#msg_1 text(lo)",
               R"(usage(claude-x in=10 out=50 total=60 id=msg_1 finish=tool_use meta={"service_tier":"standard"} cost=-))"}));
}

// Argument fragments are joined per block index and parsed when the block stops, so the two pieces
// for index 1 give {"cmd":"ls"}. The fragment for index 9 has no open block and is dropped. No
// fragments at all means empty arguments {}, whereas an array, though valid JSON, is an error
// because arguments must be an object. Results follow the order of the stops, so index 6 comes
// before 4. For index 4 the fragment of "old" must vanish with it, or "new" would fail to parse.
// The block without an id yields nothing.
TEST(AnthropicStream, ToolCallsAssembledAcrossChunks) {
  EXPECT_EQ(
      run({kStart,
           sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"tu_1","name":"shell","input":{}}})"),
           sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"cmd\":"}})"),
           sse(R"({"type":"content_block_delta","index":9,"delta":{"type":"input_json_delta","partial_json":"lost"}})"),
           sse(R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":" \"ls\"}"}})"),
           sse(R"({"type":"content_block_stop","index":1})"),
           sse(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"tu_2","name":"noargs"}})"),
           sse(R"({"type":"content_block_stop","index":2})"),
           sse(R"({"type":"content_block_start","index":3,"content_block":{"type":"tool_use","id":"tu_3","name":"arr"}})"),
           sse(R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"[1,2]"}})"),
           sse(R"({"type":"content_block_stop","index":3})"),
           // The second start under one index replaces the first.
           sse(R"({"type":"content_block_start","index":6,"content_block":{"type":"tool_use","id":"tu_6","name":"half"}})"),
           sse(R"({"type":"content_block_delta","index":6,"delta":{"type":"input_json_delta","partial_json":"{\"cmd\": \"l"}})"),
           sse(R"({"type":"content_block_stop","index":6})"),
           sse(R"({"type":"content_block_start","index":4,"content_block":{"type":"tool_use","id":"old","name":"a"}})"),
           sse(R"({"type":"content_block_delta","index":4,"delta":{"type":"input_json_delta","partial_json":"{\"x\":1"}})"),
           sse(R"({"type":"content_block_start","index":4,"content_block":{"type":"tool_use","id":"new","name":"b"}})"),
           sse(R"({"type":"content_block_stop","index":4})"),
           sse(R"({"type":"content_block_start","index":5,"content_block":{"type":"tool_use","name":"no id"}})"),
           sse(R"({"type":"content_block_stop","index":5})")}),
      (V{R"(msg#msg_1 tool(tu_1@{"tovan.toolCall.providerIndex":1}:shell{"cmd":"ls"}))",
         R"(msg#msg_1 tool(tu_2@{"tovan.toolCall.providerIndex":2}:noargs{}))",
         R"(msg#msg_1 tool(tu_3@{"tovan.toolCall.providerIndex":3}:error -32602 Could not parse tool arguments: [1,2]))",
         R"(msg#msg_1 tool(tu_6@{"tovan.toolCall.providerIndex":6}:error -32602 )" +
             *openai::tool_arguments_error(R"({"cmd": "l)") + ")",
         R"(msg#msg_1 tool(new@{"tovan.toolCall.providerIndex":4}:b{}))",
         "usage(claude-x in=10 out=1 total=11 id=msg_1 finish=- meta={\"service_tier\":\"standard\"} cost=-)"}));
}

// Calls still open when the input ends become errors instead of disappearing, so the reader learns
// what was cut off. They come out by block index, not by arrival: "early" has index 0 and precedes
// "late" with index 2, which was opened first. The separate LIMIT message and the usage record
// follow them.
TEST(AnthropicStream, OpenToolCallsAtTheEnd) {
  // Longer than the 80 characters that the error text quotes, so the count (100) and the length of
  // the quoted tail (80) can be told apart.
  const std::string long_args(100, 'a');
  const V lines = {
      kStart,
      sse(R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"late","name":"t"}})"),
      sse(R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":")" + long_args +
           R"("}})"),
      sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"early","name":"t"}})"),
      sse(R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":7}})")};
  // Shared opening of both expected errors; only the character count and the quoted tail after it
  // differ.
  const std::string truncated =
      "The model's response was truncated — it hit the output token limit while generating this tool call. Try "
      "increasing max_tokens for this provider or breaking the task into smaller steps.";
  EXPECT_EQ(run(lines),
            (V{R"(msg#msg_1 tool(early@{"tovan.toolCall.providerIndex":0}:error -32602 )" + truncated +
                   "\nReceived 0 characters of arguments; cut off at: …)",
               R"(msg#msg_1 tool(late@{"tovan.toolCall.providerIndex":2}:error -32602 )" + truncated +
                   "\nReceived 100 characters of arguments; cut off at: …" + std::string(80, 'a') + ")",
               "msg#msg_1 LIMIT",
               R"(usage(claude-x in=10 out=7 total=17 id=msg_1 finish=max_tokens meta={"service_tier":"standard"} cost=-))"}));
  // Without the output limit the text says the call was not completed; "[DONE]" ends like the input does.
  V done = {lines[0], lines[3], "data:  [DONE] ", sse(R"({"type":"content_block_stop","index":0})")};
  // Skipping finish proves that the "[DONE]" line alone flushes the open call and the usage
  // record. The block stop behind it must add nothing, which leaves two items.
  const V out = run(done, false);
  // Stops the test before out[0] is read from a list of the wrong size.
  ASSERT_EQ(out.size(), 2U);
  EXPECT_NE(out[0].find("error -32602 A tool call was not completed before the stream ended."), std::string::npos);
  // Character counts are of Unicode scalars, and the tail keeps whole characters.
  V accented = {sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"u","name":"t"}})"),
                sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" +
                     std::string("é") + std::string(80, 'b') + R"("}})")};
  // The arguments are one "é" and 80 "b", which is 82 bytes in UTF-8 but 81 characters. The tail
  // takes the last 80, so the accented letter is left out whole.
  EXPECT_NE(run(accented)[0].find("Received 81 characters of arguments; cut off at: …" + std::string(80, 'b') + ")"),
            std::string::npos);
}

// Unlike a text block, a thinking block keeps the text from its start event, so "a" and "b" give
// "ab"; signature pieces are joined as well. A signature before any block, an unknown delta type
// and a thinking delta without text change nothing. An empty thinking block gives no message, and
// one that is never closed is dropped at the end. Redacted data needs no stop event, but without a
// data field there is no message. With no message_start there is neither an id nor a usage record.
TEST(AnthropicStream, ThinkingAndRedactedThinking) {
  EXPECT_EQ(run({sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"orphan"}})"),
                 sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"a"}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"b"}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s1"}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s2"}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"mystery_delta","x":"s2"}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta"}})"),
                 sse(R"({"type":"content_block_stop","index":0})"),
                 sse(R"({"type":"content_block_start","index":1,"content_block":{"type":"thinking","thinking":""}})"),
                 sse(R"({"type":"content_block_stop","index":1})"),
                 sse(R"({"type":"content_block_start","index":2,"content_block":{"type":"redacted_thinking","data":"opaque"}})"),
                 sse(R"({"type":"content_block_start","index":3,"content_block":{"type":"redacted_thinking"}})"),
                 sse(R"({"type":"content_block_start","index":4,"content_block":{"type":"thinking","thinking":"never closed"}})")}),
            (V{"msg think(ab|s1s2)", "msg redacted(opaque)"}));
}

TEST(AnthropicStream, StopDetailsAndRefusals) {
  // Details on an ordinary stop reason are shown to the reader as text, with the keys in the order
  // received ("b" before "a").
  EXPECT_EQ(run({sse(R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_details":{"b":1,"a":[true]}}})")}),
            (V{R"(msg text(The provider ended the response with: {"b":1,"a":[true]}))"}));
  // The usage record goes out before the error, so the tokens spent are still reported. The
  // refusal then ends the reply: the open tool call is not emitted and the later text is not read.
  // Details without an explanation are printed whole as JSON.
  EXPECT_EQ(run({kStart,
                 sse(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"x","name":"t"}})"),
                 sse(R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":{"category":"cyber"}}})"),
                 sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"no"}})")}),
            (V{R"(usage(claude-x in=10 out=1 total=11 id=msg_1 finish=refusal meta={"service_tier":"standard"} cost=-))",
               R"(error Provider refused request: {"category":"cyber"} [cyber])"}));
  // An explanation replaces the JSON dump, and a category that is not a string is left out.
  EXPECT_EQ(run({sse(R"({"type":"message_delta","delta":{"stop_reason":"refusal","stop_details":{"explanation":"policy","category":7}}})")}),
            (V{"error Provider refused request: policy"}));
  EXPECT_EQ(run({sse(R"({"type":"message_delta","delta":{"stop_reason":"refusal"}})")}),
            (V{"error Provider refused request: No additional details were provided."}));
}

// Counts that were never reported show as 0 here rather than as absent. In the second case the
// output count of 3 goes away with the old record, so the total is 4 + 0 = 4, and only the cost of
// 0.5 is carried over. The 99 tokens after message_stop are not counted.
TEST(AnthropicStream, UsageRecordsWithoutAStart) {
  // A delta without an earlier record takes its model from the event.
  EXPECT_EQ(run({sse(R"({"type":"message_delta","usage":{"output_tokens":3,"cost":0.5}})")}),
            (V{"usage(unknown in=0 out=3 total=3 id=- finish=- meta=- cost=0.5)"}));
  // message_stop replaces the record (keeping an earlier cost) and ends the reading.
  EXPECT_EQ(run({sse(R"({"type":"message_delta","usage":{"output_tokens":3,"cost":0.5}})"),
                 sse(R"({"type":"message_stop","model":"m2","usage":{"input_tokens":4}})"),
                 sse(R"({"type":"message_delta","usage":{"output_tokens":99}})")}),
            (V{"usage(m2 in=4 out=0 total=4 id=- finish=- meta=- cost=0.5)"}));
}

TEST(AnthropicStream, ThroughTheAsyncStream) {
  // A line source that breaks after one good line, to show that text already received is delivered
  // ahead of the read error.
  class Failing final : public openai::LineSource {
  public:
    Task<std::optional<std::expected<std::string, ProviderError>>> next_line() override {
      // Later calls all take the error path, so the stream has to stop after the first error or
      // the draining loop would not end.
      if (n_++ == 0) co_return sse(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})");
      co_return std::expected<std::string, ProviderError>(std::unexpected(stream_decode_error("connection reset")));
    }

  private:
    int n_ = 0;
  };
  // Runs the stream to its end and returns the descriptions. The stream is a by-value parameter of
  // the inner coroutine, not a capture, so the coroutine frame owns it across suspensions.
  auto drain = [](MessageStreamPtr s) {
    return loopback::run_task([](MessageStreamPtr stream) -> Task<V> {
      V out;
      while (auto item = co_await stream->next()) out.push_back(describe(*item));
      co_return out;
    }(std::move(s)));
  };
  // The error is the last item, and no usage record follows it.
  EXPECT_EQ(drain(anthropic::response_to_streaming_message(std::make_unique<Failing>())),
            (V{"msg text(hi)", "error Network error: Stream decode error: connection reset"}));
  // A reply without content produces no empty message, just the usage record.
  EXPECT_EQ(drain(anthropic::response_to_streaming_message(openai::lines_of({kStart, sse(R"({"type":"message_stop"})")}))),
            (V{R"(usage(claude-x in=10 out=1 total=11 id=msg_1 finish=- meta={"service_tier":"standard"} cost=-))"}));
}

}  // namespace
}  // namespace tovan::wire_formats::anthropic
