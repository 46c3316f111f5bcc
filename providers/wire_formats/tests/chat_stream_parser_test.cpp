/*
 * Checks how streamed OpenAI-style chat completion chunks become messages, usage records and
 * errors. Each test feeds lines to one ChatStreamParser and compares the collected items,
 * flattened to strings, with an expected list. The parser keeps ids, usage, finish reasons,
 * unfinished tool calls and tagged thinking between lines, so several results appear only on a
 * later chunk or at the end of the input. The last test reads through the asynchronous stream and
 * collects the reply into one message.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/wire_formats/openai_stream.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// One line per item: the message's content and flags, then the usage record.
std::string describe(const StreamResult& r) {
  if (!r) return "error " + r.error().display();
  std::string out;
  if (r->message) {
    const Message& m = *r->message;
    out += "msg";
    if (m.id) out += "#" + *m.id;
    if (m.metadata.output_token_limit_reached) out += " LIMIT";
    for (const auto& c : m.content) {
      if (const auto* t = std::get_if<TextContent>(&c)) out += " text(" + t->text + ")";
      if (const auto* t = std::get_if<ThinkingContent>(&c)) out += " think(" + t->thinking + "|" + t->signature + ")";
      // The error code and the call's metadata are not printed, so these tests pin the id, the
      // name, the arguments and the error text only.
      if (const auto* t = std::get_if<ToolRequest>(&c)) {
        out += " tool(" + t->id + ":" + (t->tool_call ? t->tool_call->name + ":" + compact(*t->tool_call->arguments)
                                                       : "error " + t->tool_call.error().message) + ")";
      }
    }
  }
  // Prompt tokens and cost are not printed either; the values for them in the inputs do not affect
  // a comparison.
  if (r->usage) {
    const auto& u = *r->usage;
    out += fmt::format("{}usage({} out={} id={} finish={})", out.empty() ? "" : " ", u.model,
                       u.usage.output_tokens ? std::to_string(*u.usage.output_tokens) : "-", u.response_id.value_or("-"),
                       u.finish_reasons ? fmt::format("{}", fmt::join(*u.finish_reasons, ",")) : "-");
  }
  // Makes an item with neither message nor usage visible, so it can be told from no item at all.
  return out.empty() ? "empty" : out;
}

// Passing finish as false would leave out what the parser holds back until the end of the input,
// such as tagged thinking and the closing usage record.
std::vector<std::string> run(const std::vector<std::string>& lines, bool finish = true) {
  ChatStreamParser p;
  std::vector<StreamResult> items;
  for (const auto& l : lines) p.feed_line(l, items);
  if (finish) p.finish(items);
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(describe(i));
  return out;
}

using V = std::vector<std::string>;

// A blank payload is skipped here because no tool call is pending. With no id, finish reason or
// usage seen, no closing usage record appears.
TEST(ChatStreamParser, LinesThatAreNotDataAndTheEndMarker) {
  EXPECT_EQ(run({"event: message", ": comment", "", R"(data:{"choices":[{"delta":{"content":"a"}}]})",
                 "data:   ", R"(data: {"choices":[{"delta":{"content":"b"}}]})", "data:  [DONE]  ",
                 R"(data: {"choices":[{"delta":{"content":"after"}}]})"}),
            (V{"msg text(a)", "msg text(b)"}));
  // An empty choices array still counts as a chunk and gives an item, while a payload without
  // choices, as in the next check, gives none.
  EXPECT_EQ(run({R"(data: {"choices":[]})"}), (V{"empty"}));
  EXPECT_EQ(run({R"(data: {"object":"chat.completion.chunk"})"}), (V{}));
}

// A non-empty reasoning_content wins over reasoning; an empty one gives way to it. The usage of 2
// tokens arrives before any finish reason and is held back, then replaced by 3, which goes out
// once with the "stop" chunk. The model comes from the first chunk and the id from the latest one.
TEST(ChatStreamParser, ReasoningUsageAndFinishReasons) {
  EXPECT_EQ(run({R"(data: {"model":"m","choices":[{"delta":{"reasoning_content":"rc","reasoning":"r"}}]})",
                 R"(data: {"choices":[{"delta":{"reasoning_content":"","reasoning":"r2"}}]})",
                 R"(data: {"id":"x","choices":[{"delta":{"content":"hi"}}],"usage":{"completion_tokens":2}})",
                 R"(data: {"id":"y","choices":[{"delta":{"content":"yo"},"finish_reason":"stop"}],"usage":{"completion_tokens":3}})"}),
            (V{"msg think(rc|)", "msg think(r2|)", "msg#x text(hi)", "msg#y text(yo) usage(m out=3 id=y finish=stop)"}));
  // Usage on a choice-less chunk; no closing record once usage went out.
  EXPECT_EQ(run({R"(data: {"id":"r","model":"m","choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})",
                 R"(data: {"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":4,"cost":0.1}})"}),
            (V{"msg#r text(a)", "usage(m out=4 id=r finish=stop)"}));
  // No usage anywhere: a closing record with what is known.
  EXPECT_EQ(run({R"(data: {"id":"r","choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})"}),
            (V{"msg#r text(a)", "usage(unknown out=- id=r finish=stop)"}));
}

// The signature is read after the reasoning of its own chunk, so "r1" stays unsigned and "r2" in
// the next chunk receives "S".
TEST(ChatStreamParser, ThoughtSignatureGoesToLaterReasoning) {
  EXPECT_EQ(
      run({R"(data: {"choices":[{"delta":{"reasoning":"r1","content":[{"type":"text","text":"t","thoughtSignature":"S"}]}}]})",
           R"(data: {"choices":[{"delta":{"reasoning":"r2"}}]})"}),
      (V{"msg think(r1|) text(t)", "msg think(r2|S)"}));
}

// Text outside the tags goes out at once, but the tagged part waits until the end, since a
// reasoning field may still arrive and take its place.
TEST(ChatStreamParser, ThinkSections) {
  EXPECT_EQ(run({R"(data: {"choices":[{"delta":{"content":"<think>deep</think>shown"}}]})"}),
            (V{"msg text(shown)", "msg think(deep|)"}));
  // A reasoning field anywhere in the answer drops the tag text.
  EXPECT_EQ(run({R"(data: {"choices":[{"delta":{"content":"<think>deep</think>shown"}}]})",
                 R"(data: {"choices":[{"delta":{"reasoning":"r"}}]})"}),
            (V{"msg text(shown)", "msg think(r|)"}));
}

// The limit flag comes in a message of its own after the text, followed by the usage record. An
// unclosed think section is not lost: "half" travels in that flagged message.
TEST(ChatStreamParser, OutputLimitIsReportedOnce) {
  EXPECT_EQ(run({R"(data: {"id":"a","choices":[{"delta":{"content":"cut"},"finish_reason":"length"}]})"}),
            (V{"msg#a text(cut)", "msg#a LIMIT", "usage(unknown out=- id=a finish=length)"}));
  EXPECT_EQ(run({R"(data: {"id":"a","choices":[{"delta":{"content":"x<think>half"},"finish_reason":"length"}]})"}),
            (V{"msg#a text(x)", "msg#a LIMIT think(half|)", "usage(unknown out=- id=a finish=length)"}));
}

// Call "b" with index 1 is listed before "a" with index 0 to test sorting. The arguments of "a"
// stop at {"p": and need another chunk, while those of "b" are complete.
const std::string kCallStart =
    R"(data: {"id":"t","choices":[{"delta":{"tool_calls":[{"index":1,"id":"b","function":{"name":"g","arguments":"{}"}},)"
    R"({"index":0,"id":"a","function":{"name":"f","arguments":"{\"p\":"}}]}}]})";

TEST(ChatStreamParser, ToolCallsAcrossChunksAndOutOfOrder) {
  // The second chunk adds 1} to call "a", giving {"p":1}. While calls are being gathered, plain
  // content is dropped but reasoning is kept and placed ahead of the calls. The finish reason
  // releases everything as one message together with its usage, after which normal reading resumes
  // with "next".
  EXPECT_EQ(run({kCallStart, R"(data: {"choices":[{"delta":{"content":"ignored","reasoning":"why",)"
                             R"("tool_calls":[{"index":0,"function":{"arguments":"1}"}}]}}]})",
                 R"(data: {"choices":[{"delta":{},"finish_reason":"tool_calls"}],"model":"m","usage":{"completion_tokens":9}})",
                 R"(data: {"choices":[{"delta":{"content":"next"}}]})", "data: [DONE]"}),
            (V{"msg#t think(why|) tool(a:f:{\"p\":1}) tool(b:g:{}) usage(m out=9 id=t finish=tool_calls)",
               "msg text(next)"}));
  // The body's end emits pending calls; the end marker drops them.
  EXPECT_EQ(run({kCallStart}), (V{"msg#t tool(a:error " + *tool_arguments_error("{\"p\":") + ") tool(b:g:{})",
                                  "usage(unknown out=- id=t finish=-)"}));
  // The id alone is enough to cause a closing usage record.
  EXPECT_EQ(run({kCallStart, "data: [DONE]"}), (V{"usage(unknown out=- id=t finish=-)"}));
  // An empty payload is a decode error while calls are pending.
  auto err = run({kCallStart, "data: "});
  // A single item means the error ended the stream: finish added neither the pending calls nor a
  // usage record.
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].starts_with("error Network error: Stream decode error: Failed to parse streaming chunk: ")) << err[0];
}

// The arguments {} would parse, yet the call is reported as an error, because after hitting the
// limit a complete-looking call cannot be relied on. A call without an index is accepted too.
TEST(ChatStreamParser, ToolCallsCutByTheOutputLimit) {
  EXPECT_EQ(run({R"(data: {"id":"t","choices":[{"delta":{"tool_calls":[{"id":"a","function":{"name":"f","arguments":"{}"}}]},)"
                 R"("finish_reason":"length"}]})"}),
            (V{"msg#t LIMIT tool(a:error Tool arguments for f (id a) were truncated because the model reached its output "
               "token limit)",
               "usage(unknown out=- id=t finish=length)"}));
}

// An error payload is the last item, so "b" is not read and no usage record follows.
TEST(ChatStreamParser, ErrorsEndTheStream) {
  EXPECT_EQ(run({R"(data: {"choices":[{"delta":{"content":"a"}}]})", R"(data: {"error":{"message":"overloaded"}})",
                 R"(data: {"choices":[{"delta":{"content":"b"}}]})"}),
            (V{"msg text(a)", "error Server error: overloaded"}));
  // Uses the parser directly because run has no way to call fail. The open think section is
  // discarded, and both the later line and finish add nothing, which leaves the error as the only
  // item.
  ChatStreamParser p;
  std::vector<StreamResult> items;
  p.feed_line(R"(data: {"choices":[{"delta":{"content":"<think>x"}}]})", items);
  p.fail(ProviderError::network_error("Stream decode error: reset"), items);
  p.feed_line(R"(data: {"choices":[{"delta":{"content":"b"}}]})", items);
  p.finish(items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(describe(items[0]), "error Network error: Stream decode error: reset");
}

// Collecting joins the text of both chunks, "he" and "llo". The id "r" stands only in the first
// chunk and still reaches the collected usage.
TEST(ChatStreamParser, AsyncStreamOverLines) {
  auto stream = response_to_streaming_message(lines_of(
      {R"(data: {"id":"r","choices":[{"delta":{"content":"he"}}]})", R"(data: {"choices":[{"delta":{"content":"llo"}}]})",
       "data: [DONE]"}));
  auto collected = loopback::run_task(collect_stream(std::move(stream)));
  // Guards the accesses below, which need a collected reply and not an error.
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->message.as_concat_text(), "hello");
  EXPECT_EQ(collected->usage.response_id, "r");
}

}  // namespace
}  // namespace tovan::wire_formats::openai
