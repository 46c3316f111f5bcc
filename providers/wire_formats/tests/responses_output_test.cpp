/*
 * Checks how the output items of an answer become message content, and when an answer counts as
 * cut off by its token limit. Test text is parsed into typed records, handed to output_to_message
 * or response_to_message, and the resulting content is flattened by describe into one line that is
 * compared with an expected string. The conversion tests share kTag, which is spliced into names,
 * keys, identifiers and text to show the effect of stripping it. Failed conversions are compared
 * by their error text.
 */
#include <gtest/gtest.h>

#include "tovan/json/document.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

const std::string kTag = "\xF3\xA0\x80\x81";  // U+E0001, an invisible tag character

// A parse or read failure is recorded with EXPECT and replaced by an empty list, so the running
// test fails but carries on without dereferencing a missing value.
std::vector<ResponseOutputItemInfo> items(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  auto r = json::from_value<std::vector<ResponseOutputItemInfo>>(value ? *value : Json::array());
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? std::move(*r) : std::vector<ResponseOutputItemInfo>{};
}

// Tool requests must hold a call with arguments, because both are dereferenced here. Empty content
// gives an empty string, while a text part with empty text would still show as "text()", so the
// two cannot be confused.
std::string describe(const std::vector<MessageContent>& content) {
  std::string out;
  for (const auto& c : content) {
    if (!out.empty()) out += " ";
    if (const auto* t = std::get_if<TextContent>(&c)) out += "text(" + t->text + ")";
    if (const auto* t = std::get_if<ThinkingContent>(&c)) out += "think(" + t->thinking + "|" + t->signature + ")";
    if (const auto* t = std::get_if<ToolRequest>(&c)) {
      out += "tool(" + t->id + ":" + t->tool_call->name + ":" + compact(*t->tool_call->arguments) + ")";
    }
  }
  return out;
}

// The "error " prefix keeps a failure apart from converted content, which lets both kinds of
// outcome stand in one table of strings.
std::string convert(std::string_view text, bool streamed) {
  auto r = output_to_message(items(text), streamed);
  return r ? describe(*r) : "error " + r.error();
}

TEST(ResponsesOutput, ItemsBecomeContent) {
  // The function call carries both "id" and "call_id", and c1 wins over fc. The tag is stripped
  // from its name, its key and its value. The nested tool call has the arguments "[1]", which
  // parse but are not an object, so {} takes their place.
  const std::string all =
      R"([{"type":"reasoning","summary":[{"type":"summary_text","text":"a"},{"text":"b"}]},)"
      R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hi"},{"type":"refusal","refusal":"No"},)"
      R"({"type":"reasoning_text","text":"why"},{"type":"tool_call","id":"t1","name":"n","arguments":"[1]"}]},)"
      R"({"type":"function_call","id":"fc","call_id":"c1","name":"sh)" + kTag + R"(ell","arguments":"{\"k)" + kTag +
      R"(\":\"v)" + kTag + R"(\"}","status":"completed"}])";
  // The two summary texts are joined by a newline. It stands in an ordinary literal between the
  // raw ones, since a raw string would keep the backslash and the n as two characters.
  EXPECT_EQ(convert(all, false),
            R"(think(a)" "\n" R"(b|) text(Hi) text(No) think(why|) tool(t1:n:{}) tool(c1:shell:{"k":"v"}))");
  // Streamed text is not repeated; reasoning and tool calls stay.
  EXPECT_EQ(convert(all, true), R"(think(a)" "\n" R"(b|) think(why|) tool(t1:n:{}) tool(c1:shell:{"k":"v"}))");

  // An absent call_id falls back to id, but an empty call_id counts as present and stays empty.
  // Arguments that do not parse become {} instead of failing the answer. In the last case the
  // reasoning is empty and the text consists of one tag, so nothing remains and no content is
  // made.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"type":"function_call","id":"fc","name":"f","arguments":"{\"a\":1}"}])", R"(tool(fc:f:{"a":1}))"},
      {R"([{"type":"function_call","id":"fc","call_id":"","name":"f","arguments":"broken {"}])", "tool(:f:{})"},
      {R"([{"type":"function_call","name":"f","arguments":"{}"}])",
       "error Responses function_call output missing call_id and id"},
      {R"([{"type":"function_call","call_id":"c","name":"f","arguments":"{}"},{"type":"function_call","call_id":"c)" +
           kTag + R"(","name":"g","arguments":"{}"}])",
       "error Responses tool calls contain duplicate ID after Unicode tag sanitization"},
      // The identifier is checked first: its clash is reported over the arguments' one.
      {R"([{"type":"function_call","call_id":"c","name":"f","arguments":"{}"},{"type":"function_call","call_id":"c","name":"g",)"
       R"("arguments":"{\"k\":1,\"k)" + kTag + R"(\":2}"}])",
       "error Responses tool calls contain duplicate ID after Unicode tag sanitization"},
      {R"([{"type":"function_call","call_id":"c","name":"g","arguments":"{\"o\":{\"k\":1,\"k)" + kTag + R"(\":2}}"}])",
       "error Responses tool arguments contain duplicate key after Unicode tag sanitization"},
      {R"([{"type":"reasoning","summary":[{"text":""}]},{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
           kTag + R"("}]}])",
       ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(convert(text, false), expected) << text;
}

TEST(ResponsesOutput, WholeAnswer) {
  // Wraps the given output list in an otherwise fixed answer, so the calls below differ in their
  // output alone.
  auto read = [](std::string_view output) {
    auto value = json::parse(R"({"id":"resp_1","object":"response","created_at":1,"status":"completed","model":"m","output":)" +
                             std::string(output) + "}");
    EXPECT_TRUE(value);
    auto body = json::from_value<ResponsesApiResponse>(*value);
    EXPECT_TRUE(body) << (body ? "" : body.error().text());
    return response_to_message(*body);
  };
  // Here the tool call arguments arrive as a JSON value under "input", not as text. The array
  // [1,2] becomes {}, and the object keeps its member order, b before a, while its value loses the
  // tag.
  auto m = read(R"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hi"},)"
                R"({"type":"tool_call","id":"t","name":"n","input":[1,2]},{"type":"tool_call","id":"u","name":"n","input":{"b":"x)" +
                kTag + R"(","a":1}}]},{"type":"function_call","id":"fc","call_id":"","name":"f","arguments":"{}"}])");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->id, "resp_1");
  EXPECT_EQ(m->role, Role::Assistant);
  EXPECT_FALSE(m->metadata.output_token_limit_reached);
  EXPECT_EQ(describe(m->content), R"(text(Hi) tool(t:n:{}) tool(u:n:{"b":"x","a":1}) tool(:f:{}))");

  auto empty = read("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->content.empty());
  // The keys "k" and "k" plus tag are distinct while the body is read, so reading succeeds. They
  // collide once the tag is stripped, which makes response_to_message the step that fails.
  auto clash = read(R"([{"type":"message","role":"assistant","content":[{"type":"tool_call","id":"t","name":"n","input":{"k":1,"k)" +
                    kTag + R"(":2}}]}])");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "Responses tool arguments contain duplicate key after Unicode tag sanitization");
}

// Both conditions must hold: the status is "incomplete" and the reason is one of the two token
// limit names. The reason is compared with case, so "Max_Tokens" does not match, and a missing
// reason or missing details give false.
TEST(ResponsesOutput, OutputLimit) {
  auto details = [](std::optional<std::string> reason) { return ResponseIncompleteDetails{std::move(reason)}; };
  EXPECT_TRUE(is_output_limit_incomplete("incomplete", details("max_output_tokens")));
  EXPECT_TRUE(is_output_limit_incomplete("incomplete", details("max_tokens")));
  EXPECT_FALSE(is_output_limit_incomplete("incomplete", details("content_filter")));
  EXPECT_FALSE(is_output_limit_incomplete("incomplete", details(std::nullopt)));
  EXPECT_FALSE(is_output_limit_incomplete("incomplete", std::nullopt));
  EXPECT_FALSE(is_output_limit_incomplete("completed", details("max_output_tokens")));
  EXPECT_FALSE(is_output_limit_incomplete("incomplete", details("Max_Tokens")));
}

}  // namespace
}  // namespace tovan::wire_formats::openai_responses
