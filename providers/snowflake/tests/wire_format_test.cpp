/*
 * Checks the conversion between the program's own conversation types and Snowflake's JSON, in both
 * directions. Messages, tools and model settings go into a request body; a whole JSON answer, its
 * usage block or a stream of "data: " lines comes back out. Inputs and expected results are
 * literals, so the strings here pin the format, and where member order or exact spelling matters
 * the test compares dump() text instead of parsed values. Most cases sit in tables whose loops put
 * the input into SCOPED_TRACE, so a failure shows which row broke. The usage test also swaps the
 * log sink and has to clear it again.
 */
#include <gtest/gtest.h>

#include "tovan/snowflake/wire_format.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::snowflake::wire {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// Takes the strings by value, so moving them into the result leaves the caller's data alone.
CallToolResult texts(std::vector<std::string> parts) {
  CallToolResult r;
  for (auto& p : parts) r.content.emplace_back(TextContent{std::move(p)});
  return r;
}

Message user_with(std::vector<MessageContent> items) {
  Message m = Message::user();
  // with_content is called on the moved message, so its result must be stored back into m before
  // the next item is added.
  for (auto& i : items) m = std::move(m).with_content(std::move(i));
  return m;
}

TEST(SnowflakeFormat, MessagesFlattenToRoleAndText) {
  // A tool result without any text. It still takes part in the joining, which is why the second
  // message is expected as "A\n" and not "A".
  CallToolResult image_only;
  image_only.content.emplace_back(ImageContent{"aGk=", "image/png"});
  CallToolResult with_resource = texts({"x"});
  with_resource.content.emplace_back(EmbeddedResource{TextResourceContents{"file:///a", std::nullopt, "body"}});
  // A failed tool call as the only content leaves nothing to send, so its message is missing from
  // the expected list.
  ToolResult<CallToolResult> failed = std::unexpected(ErrorData{1, "boom"});
  Message assistant = Message::assistant().with_text("said").with_content(
      tool_request_content("t1", CallToolRequestParams{std::nullopt, "read_file", Json::object()}));
  Message thinking_only = Message::assistant().with_content(thinking_content("hm", "sig"));
  // Eight messages go in and six come out: the failed tool result and the thinking-only message
  // vanish whole. The assistant message stays because of its text, while its tool request leaves
  // no trace.
  const std::vector<Message> messages{
      user_with({text_content("A"), tool_response_content("t1", texts({"x", "y"}))}),
      user_with({text_content("A"), tool_response_content("t2", image_only)}),
      user_with({tool_response_content("t3", failed)}),
      assistant,
      thinking_only,
      user_with({DocumentContent{"ZGF0YQ==", "application/pdf", "report.pdf"}, DocumentContent{"", "text/csv", {}}}),
      user_with({text_content(""), text_content("A"), text_content(""), text_content("B")}),
      user_with({tool_response_content("t4", with_resource)}),
  };
  // Parts are joined by a newline once some text has gathered. For "", "A", "", "B" the leading
  // empty part adds nothing, then "A" becomes "A\n" and finally "A\n\nB". Documents are replaced
  // by a notice, which leaves out the file name when there is none.
  const Json expected = Json::parse(R"([
    {"role":"user","content":"A\nTool result: x\ny"},
    {"role":"user","content":"A\n"},
    {"role":"assistant","content":"said"},
    {"role":"user","content":"[document \"report.pdf\" (application/pdf) not sent: this provider does not accept document input]\n[document (text/csv) not sent: this provider does not accept document input]"},
    {"role":"user","content":"A\n\nB"},
    {"role":"user","content":"Tool result: x\nbody"}
  ])");
  EXPECT_EQ(format_messages(messages), expected);
}

TEST(SnowflakeFormat, RequestBodyKeepsItsMembersInOrder) {
  ModelConfig config;
  config.model_name = "claude-sonnet-4-5";
  config.temperature = 0.5f;
  // The name read_file appears twice; the expected body keeps the first definition and drops the
  // second. A tool without a description is sent with null, not with the member left out.
  const std::vector<ToolDefinition> tools{{"read_file", std::nullopt, Json{{"type", "object"}}},
                                          {"read_file", "second", Json::object()},
                                          {"write", "Writes", Json{{"type", "object"}, {"x", 1}}}};
  // A message holding just a tool request has no text to send, so the list would be empty after
  // the system prompt. The placeholder user turn "Continue the conversation" fills the gap.
  const Json body = create_request(config, "sys", {Message::assistant().with_content(tool_request_content(
                                                      "t", CallToolRequestParams{std::nullopt, "a", {}}))},
                                   tools);
  // Compared as text because parsed JSON might hide a change of member order. The body carries
  // 4096 as max_tokens since the settings leave it unset, and the temperature of 0.5 does not
  // appear at all.
  EXPECT_EQ(body.dump(),
            R"({"model":"claude-sonnet-4-5","messages":[{"role":"system","content":"sys"},{"role":"user","content":"Continue the conversation"}],"max_tokens":4096,"tools":[{"tool_spec":{"type":"generic","name":"read_file","description":null,"input_schema":{"type":"object"}}},{"tool_spec":{"type":"generic","name":"write","description":"Writes","input_schema":{"type":"object","x":1}}}]})");

  config.max_tokens = 77;
  // A system prompt containing this sentence makes the request go out without tools, even though
  // tools are passed in. The leading "x " shows that the sentence need not start the prompt.
  const Json titled = create_request(config, "x Reply with only a description in four words or less.", {}, tools);
  EXPECT_FALSE(titled.contains("tools"));
  EXPECT_EQ(titled["max_tokens"], 77);
  // With a small "r" and no full stop the sentence is not recognised, so the tools stay.
  EXPECT_TRUE(create_request(config, "reply with only a description in four words or less", {}, tools).contains("tools"));
  // An empty system prompt still produces a system message, while an empty tool list produces no
  // "tools" member. The 77 carries over from the settings changed above.
  EXPECT_EQ(create_request(config, "", {}, {}).dump(),
            R"({"model":"claude-sonnet-4-5","messages":[{"role":"system","content":""},{"role":"user","content":"Continue the conversation"}],"max_tokens":77})");
}

TEST(SnowflakeFormat, AnswersBecomeMessagesOrTheirError) {
  // A null error means the answer must convert and yield exactly this content; otherwise the
  // conversion must fail with this text.
  struct Case {
    const char* answer;
    std::vector<MessageContent> content;
    const char* error;
  };
  // "content" serves as a fallback: it is used when the list is empty and ignored when the list
  // gives text "a". Entries that are not objects, or whose type is absent, not a string or
  // unknown, are skipped. A known type lacking a required member fails the whole answer, even
  // after a good text entry. An answer that is no object, such as [1], gives an empty assistant
  // message.
  const Case cases[] = {
      {R"({"content_list":[{"type":"text","text":""}]})", {}, nullptr},
      {R"({"content_list":[],"content":"hi"})", {text_content("hi")}, nullptr},
      {R"({"content_list":[{"type":"text","text":"a"}],"content":"b"})", {text_content("a")}, nullptr},
      {R"({"content_list":[{"type":"tool_use","tool_use_id":"t","name":"n","input":"{}"}]})",
       {tool_request_content("t", CallToolRequestParams{std::nullopt, "n", Json::object()})},
       nullptr},
      {R"({"content_list":[1,{"x":1},{"type":2},{"type":"other"},{"type":"thinking","thinking":"t","signature":"s"},{"type":"redacted_thinking","data":"d"}]})",
       {thinking_content("t", "s"), RedactedThinkingContent{"d"}},
       nullptr},
      {R"({"content_list":[{"type":"text","text":"a"},{"type":"tool_use"}]})", {}, "Missing tool_use id"},
      {R"({"content_list":[{"type":"tool_use","tool_use_id":"t"}]})", {}, "Missing tool_use name"},
      {R"({"content_list":[{"type":"tool_use","tool_use_id":"t","name":"n"}]})", {}, "Missing tool input"},
      {R"({"content_list":[{"type":"thinking","signature":"s"}]})", {}, "Missing thinking content"},
      {R"({"content_list":[{"type":"thinking","thinking":"t"}]})", {}, "Missing thinking signature"},
      {R"({"content_list":[{"type":"redacted_thinking"}]})", {}, "Missing redacted_thinking data"},
      {R"([1])", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto m = response_to_message(Json::parse(c.answer));
    if (c.error != nullptr) {
      // ASSERT stops the test here, so error() is not read from a result that holds a message.
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), c.error);
      continue;
    }
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->role, Role::Assistant);
    EXPECT_EQ(m->content, c.content);
  }
}

TEST(SnowflakeFormat, UsageCountsOnlyNonNegativeIntegers) {
  int debug_lines = 0;
  // The sink counts one exact debug line and lets other messages pass uncounted, so unrelated
  // logging cannot disturb the test.
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    if (level == LogLevel::Debug && target == "tovan_provider_types::formats::snowflake" &&
        message == "Failed to get usage data: Usage data error: No usage data found in response") {
      ++debug_lines;
    }
  });
  using O = std::optional<std::int32_t>;
  // An empty optional means the count must be absent, which differs from zero.
  struct Case {
    const char* answer;
    O in, out, total;
    int logs;
  };
  // The total is the sum of the counts that are present: 3 and 4 give 7, while -1 and 5 give 5
  // because the negative one is discarded. With neither count usable the total is absent too. The
  // log line is expected when "usage" is missing, not when it merely has the wrong type, as in
  // {"usage":3}.
  const Case cases[] = {
      {R"({"usage":{"input_tokens":10}})", 10, {}, 10, 0},
      {R"({"usage":{"input_tokens":-1,"output_tokens":5}})", {}, 5, 5, 0},
      {R"({"usage":{"input_tokens":2.5,"output_tokens":"5"}})", {}, {}, {}, 0},
      {R"({"usage":{"input_tokens":3,"output_tokens":4}})", 3, 4, 7, 0},
      {R"({"usage":3})", {}, {}, {}, 0},
      {R"({"content":"x"})", {}, {}, {}, 1},
      {R"("text")", {}, {}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    debug_lines = 0;
    const Usage u = get_usage(Json::parse(c.answer));
    EXPECT_EQ(u.input_tokens, c.in);
    EXPECT_EQ(u.output_tokens, c.out);
    EXPECT_EQ(u.total_tokens, c.total);
    EXPECT_FALSE(u.cache_read_input_tokens);
    EXPECT_EQ(debug_lines, c.logs);
  }
  // The installed sink refers to the local debug_lines, so it must be gone before this function
  // returns. The loop uses EXPECT, which lets a failing row still reach this line.
  set_log_sink({});
}

TEST(SnowflakeFormat, EventStreamGathersIntoOneAnswer) {
  struct Case {
    std::string body;
    const char* answer;
  };
  // In the first row "X" is ignored because its chunk already has list text, while "!" counts
  // because its chunk has none, giving "Hello!". The input pieces join to {"path": "a"} and are
  // then parsed. Lines without the space after "data:", with broken JSON or with no choices are
  // skipped, and the last line needs no newline. Tool pieces gather into one call: "{}" twice
  // makes "{}{}", which is not valid JSON and is kept under raw_input. A call without a name is
  // left out, and an answer with nothing in it still gets one empty text entry.
  const Case cases[] = {
      {"data: {\"choices\":[{\"delta\":{\"content_list\":[{\"type\":\"text\",\"text\":\"Hel\"}]}}]}\r\n"
       "data: {\"choices\":[{\"delta\":{\"content_list\":[{\"type\":\"text\",\"text\":\"lo\"}],\"content\":\"X\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content_list\":[{\"type\":\"tool_use\",\"tool_use_id\":\"t1\",\"name\":\"read_file\",\"input\":\"\"}],\"content\":\"!\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content_list\":[{\"input\":\"{\\\"path\\\"\"}]}}]}\n"
       "data:{\"choices\":[{\"delta\":{\"content\":\"skipped\"}}]}\n"
       "data: not json\n"
       "data: {\"choices\":[]}\n"
       "data: {\"choices\":[{\"delta\":{\"content_list\":[{\"input\":\": \\\"a\\\"}\"}]}}]}",
       R"({"role":"assistant","content":"Hello!","content_list":[{"type":"text","text":"Hello!"},{"type":"tool_use","tool_use_id":"t1","name":"read_file","input":{"path":"a"}}]})"},
      {"data: {\"choices\":[{\"delta\":{\"content_list\":[{\"type\":\"tool_use\",\"tool_use_id\":\"a\",\"name\":\"x\",\"input\":\"{}\"},"
       "{\"type\":\"tool_use\",\"tool_use_id\":\"b\",\"name\":\"y\",\"input\":\"{}\"}]}}]}\n",
       R"({"role":"assistant","content":"","content_list":[{"type":"tool_use","tool_use_id":"ab","name":"xy","input":{"raw_input":"{}{}"}}]})"},
      {"data: {\"choices\":[{\"delta\":{\"content_list\":[{\"type\":\"tool_use\",\"tool_use_id\":\"a\"}]}}]}\n",
       R"({"role":"assistant","content":"","content_list":[{"type":"text","text":""}]})"},
      {"", R"({"role":"assistant","content":"","content_list":[{"type":"text","text":""}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(gather_answer(c.body).dump(), c.answer);
  }
}

}  // namespace
}  // namespace tovan::snowflake::wire
