/*
 * Checks how the lines of a Responses API event stream turn into message, usage and error items.
 * Small builders wrap JSON in data lines, run pushes the lines through a ResponsesStreamParser and
 * finishes it, and describe flattens each item to one string, so a test compares plain lists. The
 * cases pin down an order: text goes out as it arrives, then one closing item brings what has not
 * been shown yet together with the usage, and nothing follows an end mark or a failure. The last
 * test reads the same kind of lines through the coroutine stream instead of calling the parser.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// A delta made only of this text must yield no item: the first test sends it between "Hello" and "
// there" and expects just those two.
const std::string kInvisibleTag = "\xF3\xA0\x80\x81";

// An error wins and returns at once. Otherwise the message part and the usage part are joined, and
// an item with neither reads "empty", so a stray blank item shows up in a comparison instead of
// passing unseen.
std::string describe(const StreamResult& r) {
  if (!r) return fmt::format("error {} {}", kind_name(r.error().kind), r.error().details);
  std::string out;
  if (r->message) {
    const Message& m = *r->message;
    out += "msg";
    if (m.id) out += "#" + *m.id;
    if (m.metadata.output_token_limit_reached) out += " LIMIT";
    for (const auto& c : m.content) {
      // Content of a kind not tested for here adds nothing to the string, so an expected value
      // says nothing about it.
      if (const auto* t = std::get_if<TextContent>(&c)) out += " text(" + t->text + ")";
      if (const auto* t = std::get_if<ThinkingContent>(&c)) out += " think(" + t->thinking + ")";
      if (const auto* t = std::get_if<ToolRequest>(&c)) {
        // The call must have parsed, since name and arguments are read straight from the result.
        // Compact JSON keeps the expected strings free of spacing.
        out += " tool(" + t->id + ":" + t->tool_call->name + ":" + compact(*t->tool_call->arguments) + ")";
      }
    }
  }
  if (r->usage) {
    const auto& u = *r->usage;
    // A dash marks a count that was not reported, which keeps it apart from a reported 0.
    auto n = [](const std::optional<std::int32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    // The leading space appears only after a message, so usage alone reads "usage(...)" and both
    // together read "msg ... usage(...)".
    out += fmt::format("{}usage({} in={} out={} total={} cached={} id={} finish={})", out.empty() ? "" : " ", u.model,
                       n(u.usage.input_tokens), n(u.usage.output_tokens), n(u.usage.total_tokens),
                       n(u.usage.cache_read_input_tokens), u.response_id.value_or("-"),
                       u.finish_reasons ? fmt::format("{}", fmt::join(*u.finish_reasons, ",")) : "-");
  }
  return out.empty() ? "empty" : out;
}

// Feeds each line even after the stream has ended, so lines placed behind an end mark or a failure
// prove that the parser ignores them. The parser must report itself ended in each run, whichever
// way the body closed.
std::vector<std::string> run(const std::vector<std::string>& lines,
                             ServerFailures failures = ServerFailures::DecodeError) {
  ResponsesStreamParser parser(failures);
  std::vector<StreamResult> items;
  for (const auto& line : lines) parser.feed_line(line, items);
  // A body without a completion event gets its closing message here: one finished reasoning item
  // and no end mark still gives "msg think(thought)".
  parser.finish(items);
  EXPECT_TRUE(parser.ended());
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

// The output is pasted in as raw JSON, and extra lands directly behind it, so a non-empty extra
// has to begin with its own comma, as kUsage does. Doubled braces are fmt's way to write a literal
// one.
std::string response(std::string_view status, std::string_view output = "[]", std::string_view extra = "") {
  return fmt::format(R"({{"id":"resp_1","object":"response","created_at":1,"status":"{}","model":"gpt-5-2025","output":{}{}}})",
                     status, output, extra);
}

std::string event(std::string_view type, std::string_view response_json) {
  return fmt::format(R"(data: {{"type":"{}","sequence_number":1,"response":{}}})", type, response_json);
}

// The text goes into a JSON string without escaping, so it must not hold a bare quote or
// backslash.
std::string text_delta(std::string_view text) {
  return fmt::format(
      R"(data: {{"type":"response.output_text.delta","sequence_number":2,"item_id":"m","output_index":0,"content_index":0,"delta":"{}"}})",
      text);
}

std::string item_done(std::string_view item) {
  return fmt::format(R"(data: {{"type":"response.output_item.done","sequence_number":3,"output_index":0,"item":{}}})", item);
}

// Its text equals the deltas "Hello" and " there" of the first test joined together, so a closing
// item that repeated streamed text would be plain to see.
const std::string kMessageItem =
    R"({"type":"message","id":"m","status":"completed","role":"assistant","content":[{"type":"output_text","text":"Hello there","annotations":[]}]})";
// The two ids differ on purpose of the check: the expected strings show call_1, so a request is
// named by call_id and not by the item's own id.
const std::string kCallItem =
    R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"shell","arguments":"{\"cmd\":\"ls\"}","status":"completed"})";
const std::string kUsage =
    R"(,"usage":{"input_tokens":10,"output_tokens":5,"total_tokens":15,"input_tokens_details":{"cached_tokens":4}})";

TEST(ResponsesStreamParser, TextGoesOutAtOnceAndTheRestCloses) {
  const std::string created = response("in_progress");
  // The first delta comes before the response is known and so carries no id. Event, comment and
  // blank lines bring no items. Cutting six characters removes "data: ", which leaves a data line
  // with no space after its colon, and that must read the same.
  auto out = run({
      text_delta("early"),
      "event: response.created",
      event("response.created", created),
      ": keep-alive comment",
      "   ",
      "",
      text_delta("Hello"),
      text_delta(kInvisibleTag),
      "data:" + text_delta(" there").substr(6),
      item_done(kMessageItem),
      item_done(kCallItem),
      event("response.completed", response("completed", "[]", kUsage)),
      text_delta("after the end"),
  });
  // Thirteen lines give four items. The finished message item adds nothing because its text was
  // already streamed, while the finished call waits for the completion and shares one item with
  // the usage.
  EXPECT_EQ(out, (std::vector<std::string>{
                     "msg text(early)",
                     "msg#resp_1 text(Hello)",
                     "msg#resp_1 text( there)",
                     R"(msg#resp_1 tool(call_1:shell:{"cmd":"ls"}) usage(gpt-5-2025 in=10 out=5 total=15 cached=4 id=resp_1 finish=completed))",
                 }));
}

// Covers what is left for the closing item in each way a stream can end: completion, an incomplete
// response, "[DONE]", or just the end of the body.
TEST(ResponsesStreamParser, Closing) {
  const std::string reasoning = R"({"type":"reasoning","summary":[{"text":"thought"}]})";
  // The arguments stop in the middle of the JSON and the status is not "completed", so an
  // incomplete response must drop this call.
  const std::string cut_call = R"({"type":"function_call","call_id":"c2","name":"f","arguments":"{\"a\":","status":"in_progress"})";
  // These arguments are whole, yet the call is dropped too: in an incomplete response a missing
  // status does not count as finished.
  const std::string no_status = R"({"type":"function_call","call_id":"c3","name":"f","arguments":"{}"})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  // A non-empty output in the completion replaces the collected items, and an empty one keeps
  // them. Once a delta was sent, the finished message text is left out without being compared: "x"
  // was streamed, and "Hello there" still does not appear. LIMIT is set for max_output_tokens and
  // max_tokens but not for content_filter, and it makes a message even with no content. The
  // incomplete response gives the message its id, whereas a completion with no earlier created
  // event leaves it without one.
  const std::vector<Case> cases = {
      {"no deltas: the text comes in the closing message",
       {event("response.created", response("in_progress")), item_done(kMessageItem), "data: [DONE]", item_done(kCallItem)},
       {"msg#resp_1 text(Hello there)"}},
      {"the completed output replaces the collected items",
       {item_done(kCallItem), event("response.completed", response("completed", "[" + kMessageItem + "]"))},
       {"msg text(Hello there) usage(gpt-5-2025 in=- out=- total=- cached=- id=resp_1 finish=completed)"}},
      {"an empty completed output keeps them",
       {item_done(kCallItem), event("response.completed", response("completed"))},
       {R"(msg tool(call_1:shell:{"cmd":"ls"}) usage(gpt-5-2025 in=- out=- total=- cached=- id=resp_1 finish=completed))"}},
      {"usage alone when nothing is left to show",
       {text_delta("x"), item_done(kMessageItem), event("response.completed", response("completed", "[]", kUsage))},
       {"msg text(x)", "usage(gpt-5-2025 in=10 out=5 total=15 cached=4 id=resp_1 finish=completed)"}},
      {"end of body without completion", {item_done(reasoning)}, {"msg think(thought)"}},
      {"nothing at all", {"data: [DONE]"}, {}},
      {"cut by the output limit",
       {event("response.incomplete",
              response("incomplete", "[]", R"(,"incomplete_details":{"reason":"max_output_tokens"})"))},
       {"msg#resp_1 LIMIT usage(gpt-5-2025 in=- out=- total=- cached=- id=resp_1 finish=max_output_tokens)"}},
      {"incomplete for another reason",
       {event("response.incomplete", response("incomplete", "[]", R"(,"incomplete_details":{"reason":"content_filter"})"))},
       {"usage(gpt-5-2025 in=- out=- total=- cached=- id=resp_1 finish=content_filter)"}},
      {"incomplete keeps only finished calls",
       {event("response.incomplete", response("incomplete", "[" + reasoning + "," + cut_call + "," + no_status + "," +
                                                                 kCallItem + "]",
                                              R"(,"incomplete_details":{"reason":"max_tokens"})"))},
       {R"(msg#resp_1 LIMIT think(thought) tool(call_1:shell:{"cmd":"ls"}) usage(gpt-5-2025 in=- out=- total=- cached=- id=resp_1 finish=max_tokens))"}},
      {"duplicate call ids fail the closing message",
       {item_done(kCallItem), item_done(kCallItem)},
       {"error NetworkError Stream decode error: Responses tool calls contain duplicate ID after Unicode tag sanitization"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.lines), c.expected) << c.name;
}

// The first model name seen is kept, so "alias" beats the name in the completion. The response id
// goes the other way: resp_1 from the completion is reported, not resp_0.
TEST(ResponsesStreamParser, ModelSeenEarlierNamesTheUsage) {
  auto out = run({event("response.in_progress", R"({"id":"resp_0","object":"response","created_at":1,"status":"in_progress","model":"alias"})"),
                  event("response.completed", response("completed", "[]", kUsage))});
  EXPECT_EQ(out, (std::vector<std::string>{"usage(alias in=10 out=5 total=15 cached=4 id=resp_1 finish=completed)"}));
}

// The same failure has two forms. By default it is a NetworkError that quotes the server's value
// in the debug form, and with RequestFailed it has that kind and quotes compact JSON. Either way
// what was streamed before stays, so "a" is delivered and "b" is not.
TEST(ResponsesStreamParser, FailuresEndTheStream) {
  const std::string failed = R"(data: {"type":"response.failed","sequence_number":5,"error":{"code":"server_error","message":"boom"}})";
  // Here the error is a plain string instead of an object, and it is quoted as it stands.
  const std::string error = R"(data: {"type":"error","error":"overloaded"})";
  const std::string bad_delta = R"({"type":"response.output_text.delta","sequence_number":1})";
  EXPECT_EQ(run({text_delta("a"), failed, text_delta("b")}),
            (std::vector<std::string>{
                "msg text(a)",
                R"(error NetworkError Stream decode error: Responses API failed: Object {"code": String("server_error"), "message": String("boom")})"}));
  EXPECT_EQ(run({failed}, ServerFailures::RequestFailed),
            (std::vector<std::string>{R"(error RequestFailed Responses API failed: {"code":"server_error","message":"boom"})"}));
  EXPECT_EQ(run({error}), (std::vector<std::string>{R"(error NetworkError Stream decode error: Responses API error: String("overloaded"))"}));
  EXPECT_EQ(run({error}, ServerFailures::RequestFailed),
            (std::vector<std::string>{R"(error RequestFailed Responses API error: "overloaded")"}));
  // A data line that cannot be read ends the stream as well: the finished call behind it never
  // comes out.
  EXPECT_EQ(run({"data: " + bad_delta, item_done(kCallItem)}),
            (std::vector<std::string>{"error NetworkError Stream decode error: Failed to parse Responses stream event: "
                                      "missing field `item_id`: " +
                                      bad_delta}));
  // Only an exact "[DONE]" ends the stream; a line without any colon is data as it stands.
  EXPECT_EQ(run({"data:  [DONE]"}),
            (std::vector<std::string>{"error NetworkError Stream decode error: Failed to parse Responses stream event: "
                                      "expected value at line 1 column 3:  [DONE]"}));
  // In the case above one space after the colon is removed, and the JSON reader then fails on the
  // D, column 3 of " [DONE]". Here the bare mark ends the stream, so the delta behind it yields
  // nothing.
  EXPECT_EQ(run({"[DONE]", text_delta("x")}), std::vector<std::string>{});
  // Comparing only the first 70 characters leaves the JSON reader's own wording out of the check.
  EXPECT_EQ(run({"nonsense"}).at(0).substr(0, 70),
            "error NetworkError Stream decode error: Failed to parse Responses stre");
}

// This is the rendering that the default failure messages quote. Integers and fractions are both
// Number, and a quote inside a string is escaped again.
TEST(ResponsesStreamParser, DebugJson) {
  EXPECT_EQ(debug_json(Json::parse(R"({"a":[null,true,3,1.5,"q\"x"],"b":{}})")),
            R"(Object {"a": Array [Null, Bool(true), Number(3), Number(1.5), String("q\"x")], "b": Object {}})");
}

TEST(ResponsesStreamParser, AsyncStreamOverLines) {
  auto stream = openai_responses::response_to_streaming_message(
      openai::lines_of({text_delta("Hi"), item_done(kCallItem), event("response.completed", response("completed"))}));
  // The stream is a parameter and not a capture, so the coroutine's own frame owns it for the
  // whole loop. An empty optional from next marks the end.
  auto items = loopback::run_task([](MessageStreamPtr s) -> Task<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto item = co_await s->next()) out.push_back(describe(*item));
    co_return out;
  }(std::move(stream)));
  EXPECT_EQ(items, (std::vector<std::string>{
                       "msg text(Hi)",
                       R"(msg tool(call_1:shell:{"cmd":"ls"}) usage(gpt-5-2025 in=- out=- total=- cached=- id=resp_1 finish=completed))"}));
}

}  // namespace
}  // namespace tovan::wire_formats::openai_responses
