/*
 * Checks the request sent to a Responses endpoint and the helpers that clean up what comes back.
 * Small builders make a model configuration, tool calls and tool results, and the tests pass them
 * to create_responses_request or messages_to_input_items and mostly compare compact JSON text, so
 * member order counts as well as values. Further tests cover tool call identifiers, tool
 * arguments, reasoning summaries and the field names of event stream lines. Identifier checks
 * depend on a set carried from call to call, and one test installs a log sink that it must remove
 * again.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tovan/wire_formats/openai_responses_request.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::wire_formats::openai_responses {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// U+E0001 and U+E007F, the ends of the tag block.
const std::string kTagCharacter = "\xF3\xA0\x80\x81";
const std::string kTagEnd = "\xF3\xA0\x81\xBF";

// An omitted temperature or limit stays unset rather than becoming zero, and params is JSON text
// for the extra request settings, with nullptr leaving them untouched.
ModelConfig config(std::string name, std::optional<float> temp = {}, std::optional<int> max = {},
                   const char* params = nullptr) {
  ModelConfig c = ModelConfig::for_model(std::move(name));
  c.temperature = temp;
  c.max_tokens = max;
  if (params != nullptr) c.request_params = Json::parse(params);
  return c;
}

// Builds a request around a single user message "hi". A failure is recorded and gives a null
// value, so the caller's own checks still run.
Json body(const ModelConfig& c, std::string system = "sys", std::vector<ToolDefinition> tools = {}) {
  auto b = create_responses_request(c, system, {Message::user().with_text("hi")}, tools);
  EXPECT_TRUE(b) << b.error();
  return b ? *b : Json();
}

// The output vector is filled in place by messages_to_input_items. Here it starts empty, so the
// returned text holds just the items of these messages.
std::string items(const std::vector<Message>& messages, bool vision = false) {
  std::vector<Json> out;
  messages_to_input_items(out, messages, vision);
  return compact(Json(out));
}

// No arguments (nullopt) and an empty object are different inputs here, though a call without
// arguments is sent as "{}".
MessageContent call(std::string id, std::string name, std::optional<Json> args) {
  CallToolRequestParams p;
  p.name = std::move(name);
  p.arguments = std::move(args);
  return tool_request_content(std::move(id), std::move(p));
}

MessageContent result(std::string id, std::vector<McpContent> content) {
  CallToolResult r;
  r.content = std::move(content);
  return tool_response_content(std::move(id), std::move(r));
}

TEST(ResponsesBody, ByteExactBodyOfAPlainModel) {
  // The first tool has a schema without a top level "type" and with a type list inside it, and
  // both must pass through unchanged. The second has no description, which is sent as null, and
  // its name keeps the dot.
  ToolDefinition shell{"dev__shell", "Run", Json::parse(R"({"properties":{"cmd":{"type":["string","null"]}}})")};
  ToolDefinition bare{"dev.x", std::nullopt, Json::object()};
  // The temperature is a float widened to double, which is why 0.7f appears as 0.699999988079071.
  // The whole text is compared, so a reordered member fails the test too.
  EXPECT_EQ(compact(body(config("gpt-4o", 0.7f, 1000), "sys", {shell, bare})),
            R"({"model":"gpt-4o","input":[)"
            R"({"type":"message","role":"system","content":[{"type":"input_text","text":"sys"}]},)"
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],)"
            R"("store":false,"tools":[)"
            R"({"type":"function","name":"dev__shell","description":"Run","parameters":{"properties":{"cmd":{"type":["string","null"]}}},"strict":false},)"
            R"({"type":"function","name":"dev.x","description":null,"parameters":{},"strict":false}],)"
            R"("temperature":0.699999988079071,"max_output_tokens":1000})");
  // No system item for an empty prompt, and an empty conversation gives an empty input.
  auto empty = create_responses_request(config("gpt-4o"), "", {}, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(compact(*empty), R"({"model":"gpt-4o","input":[],"store":false})");
  // JSON has no way to write infinity, so the temperature is expected to read as null.
  auto inf = body(config("gpt-4o", std::numeric_limits<float>::infinity()));
  EXPECT_TRUE(inf["temperature"].is_null());
}

// A temperature is configured in all these cases, so its absence from the request comes from the
// model name alone, whether or not an effort is sent.
TEST(ResponsesBody, EffortAndTemperatureOfReasoningModels) {
  struct Case {
    const char* model;
    const char* params;
    const char* sent;
    const char* effort;  // nullptr: no "reasoning" member
  };
  // The effort comes from the name suffix or from the parameters and is then fitted to the model.
  // "xhigh" is lowered to "high" for gpt-5 and o3 but kept for gpt-5.4, and "low" is raised to
  // "high" for gpt-5-pro. An unknown value or "off" yields no reasoning member, while "none" as a
  // suffix is sent as an effort.
  const Case cases[] = {
      {"gpt-5-high", nullptr, "gpt-5", "high"},
      {"o3", R"({"thinking_effort":"xhigh"})", "o3", "high"},
      {"gpt-5-none", nullptr, "gpt-5", "none"},
      {"gpt-5-xhigh", nullptr, "gpt-5", "high"},
      {"gpt-5.4-xhigh", nullptr, "gpt-5.4", "xhigh"},
      {"gpt-5-pro-low", nullptr, "gpt-5-pro", "high"},
      {"o3", nullptr, "o3", nullptr},
      {"o3", R"({"thinking_effort":"bogus"})", "o3", nullptr},
      {"gpt-5-pro", R"({"thinking_effort":"off"})", "gpt-5-pro", nullptr},
      // A suffix wins over the configured effort.
      {"gpt-5-low", R"({"thinking_effort":"high"})", "gpt-5", "low"},
      // Outside the family a suffix stays in the name and gives no effort.
      {"gpt-4o-high", R"({"thinking_effort":"high"})", "gpt-4o-high", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto b = body(config(c.model, 0.7f, {}, c.params));
    EXPECT_EQ(b["model"], c.sent);
    if (c.effort != nullptr) {
      EXPECT_EQ(compact(b["reasoning"]), std::string(R"({"effort":")") + c.effort + R"(","summary":"auto"})");
    } else {
      EXPECT_FALSE(b.contains("reasoning"));
    }
    // Worked out from the name under test and not stored in the table. For these rows the family
    // is the names starting with "o" or "gpt-5", which leaves gpt-4o-high as the one case that
    // keeps its temperature.
    const bool family = std::string_view(c.model).starts_with("o") || std::string_view(c.model).starts_with("gpt-5");
    EXPECT_EQ(b.contains("temperature"), !family);
  }
}

// The string "true" and the number 1 are not converted; both give the default, false.
TEST(ResponsesBody, StoreIsTakenOnlyFromABoolean) {
  EXPECT_EQ(body(config("gpt-4o", {}, {}, R"({"store":true})"))["store"], true);
  EXPECT_EQ(body(config("gpt-4o", {}, {}, R"({"store":"true"})"))["store"], false);
  EXPECT_EQ(body(config("gpt-4o", {}, {}, R"({"store":1})"))["store"], false);
}

TEST(ResponsesBody, ReasoningMode) {
  // The mode is matched without regard to case and sent in lower case. Without an effort the
  // reasoning member holds the mode alone, and "summary" appears when there is an effort, as the
  // next case shows.
  auto pro = body(config("gpt-5.6", {}, {}, R"({"reasoning_mode":"PRO"})"));
  EXPECT_EQ(compact(pro["reasoning"]), R"({"mode":"pro"})");
  auto both = body(config("gpt-5.6-high", {}, {}, R"({"reasoning_mode":"standard"})"));
  EXPECT_EQ(compact(both["reasoning"]), R"({"effort":"high","summary":"auto","mode":"standard"})");
  // The model check accepts a further suffix, a provider prefix, a dash in place of the dot, and
  // upper case.
  for (const char* ok : {"gpt-5.6-sol", "openai/gpt-5-6", "GPT-5.6"}) {
    SCOPED_TRACE(ok);
    EXPECT_EQ(body(config(ok, {}, {}, R"({"reasoning_mode":"pro"})"))["reasoning"]["mode"], "pro");
  }
  // A mode that is not a string counts as absent.
  EXPECT_FALSE(body(config("gpt-4o", {}, {}, R"({"reasoning_mode":1})")).contains("reasoning"));

  struct Bad {
    const char* model;
    const char* params;
    const char* error;
  };
  // The value is checked before the model, so gpt-4o with "fast" gets the message about supported
  // values, not the one about the model. The message repeats the value as it was written, "Fast"
  // included. The version must match as a whole: 5.60 and 5.6.1 are refused, and so is a name with
  // a letter before "gpt".
  const Bad bad[] = {
      {"gpt-5.6", R"({"reasoning_mode":"Fast"})", "Invalid reasoning_mode 'Fast'. Supported values are: standard, pro"},
      {"gpt-4o", R"({"reasoning_mode":"fast"})", "Invalid reasoning_mode 'fast'. Supported values are: standard, pro"},
      {"gpt-5.60", R"({"reasoning_mode":"standard"})", "reasoning_mode is only supported for GPT-5.6 models"},
      {"gpt-5", R"({"reasoning_mode":"standard"})", "reasoning_mode is only supported for GPT-5.6 models"},
      {"gpt-5.6.1", R"({"reasoning_mode":"pro"})", "reasoning_mode is only supported for GPT-5.6 models"},
      {"xgpt-5.6", R"({"reasoning_mode":"pro"})", "reasoning_mode is only supported for GPT-5.6 models"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.model);
    auto b = create_responses_request(config(c.model, {}, {}, c.params), "", {}, {});
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), c.error);
  }
}

TEST(ResponsesItems, AssistantTurnIsCutAroundToolCalls) {
  std::vector<LogLevel> levels;
  std::vector<std::string> logged;
  // The sink keeps references to the two local vectors and filters by target, so messages logged
  // under other targets do not disturb the counts below.
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    if (target == "tovan_provider_types::formats::openai_responses") {
      levels.push_back(level);
      logged.emplace_back(message);
    }
  });
  // Text before and after the calls must end up in separate message items, because the calls are
  // items of their own and order has to be kept. The thinking and the empty text add nothing, not
  // even an empty message.
  Message a = Message::assistant()
                  .with_text("look")
                  .with_content(thinking_content("hmm", "sig"))
                  .with_content(call("c1", "dev.shell x", Json{{"cmd", "ls"}}))
                  .with_content(call("c2", "dev__read", std::nullopt))
                  .with_text("")
                  .with_text("done");
  Message u = Message::user().with_content(result("c1", {TextContent{"a"}, TextContent{"b"}}));
  auto failed = ToolResult<CallToolResult>(std::unexpected(ErrorData{-1, "boom", std::nullopt}));
  // The text precedes the tool result in this message, so the pending user message has to be
  // written out before the result item.
  Message u2 = Message::user().with_text("next").with_content(tool_response_content("c2", failed));
  // In a replayed call the dot and the space in the name become underscores, so "dev.shell x" is
  // sent as dev_shell_x, while the existing double underscore is kept. Arguments travel as a JSON
  // string, and the texts of one result are joined by a newline.
  EXPECT_EQ(items({a, u, u2}),
            R"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"look","annotations":[]}]},)"
            R"({"type":"function_call","call_id":"c1","name":"dev_shell_x","arguments":"{\"cmd\":\"ls\"}"},)"
            R"({"type":"function_call","call_id":"c2","name":"dev__read","arguments":"{}"},)"
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"done","annotations":[]}]},)"
            R"({"type":"function_call_output","call_id":"c1","output":"a\nb"},)"
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"next"}]},)"
            R"({"type":"function_call_output","call_id":"c2","output":"Error: boom"}])");
  // Must run before the fatal ASSERT_EQ below, which can return early while the sink still refers
  // to the local vectors.
  set_log_sink({});
  // Three entries are the two replayed calls and the failed result; the successful result logs
  // nothing. The log shows the tool name as it was before the underscores were put in.
  ASSERT_EQ(logged.size(), 3U);
  EXPECT_EQ(logged[0], "Replaying function_call with call_id: c1, name: dev.shell x");
  EXPECT_EQ(logged[2], "Sending function_call_output error with call_id: c2");
  EXPECT_EQ(levels[0], LogLevel::Debug);
}

TEST(ResponsesItems, WhatIsDroppedOrReplaced) {
  Message hidden = Message::user().with_text("secret");
  hidden.metadata.agent_visible = false;
  Message only_thinking = Message::assistant().with_content(thinking_content("t", "")).with_text("");
  Message user_call = Message::user().with_content(call("c9", "x", Json::object()));
  // A call that could not be read has no name or arguments to replay, so it is sent as an error
  // output under its identifier, with no function_call item before it.
  auto bad_call = ToolResult<CallToolRequestParams>(std::unexpected(ErrorData{-1, "no json", std::nullopt}));
  Message failed_call = Message::assistant().with_content(tool_request_content("c3", bad_call));
  EXPECT_EQ(items({hidden, only_thinking, user_call, failed_call}),
            R"([{"type":"function_call_output","call_id":"c3","output":"Error: no json"}])");

  // Without vision support the image is replaced by a note, so the reader of the conversation
  // still learns that something stood there. The note is an input_text part in the assistant
  // message too, unlike ordinary assistant text.
  ImageContent img{"AAAA", "image/png", std::nullopt, std::nullopt};
  Message u = Message::user().with_content(img);
  Message a = Message::assistant().with_content(img);
  EXPECT_EQ(items({u, a}),
            R"([{"type":"message","role":"user","content":[{"type":"input_text","text":"[image omitted: model does not support vision]"}]},)"
            R"({"type":"message","role":"assistant","content":[{"type":"input_text","text":"[image omitted: model does not support vision]"}]}])");
  EXPECT_EQ(items({a}, true),
            R"([{"type":"message","role":"assistant","content":[{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]}])");
}

// Documents do not depend on the vision flag, which is off here. A PDF without a name is sent as
// document.pdf, and other types become a note that quotes the name if there is one. The type is
// compared with case, so "Application/PDF" is refused.
TEST(ResponsesItems, Documents) {
  DocumentContent named{"UERG", "application/pdf", "report.pdf"};
  DocumentContent unnamed{"UERG", "application/pdf", std::nullopt};
  DocumentContent png{"iVBO", "image/png", "shot.png"};
  DocumentContent upper{"UERG", "Application/PDF", std::nullopt};
  Message u = Message::user().with_content(named).with_content(unnamed).with_content(png).with_content(upper);
  EXPECT_EQ(items({u}),
            R"([{"type":"message","role":"user","content":[)"
            R"({"filename":"report.pdf","file_data":"data:application/pdf;base64,UERG","type":"input_file"},)"
            R"({"filename":"document.pdf","file_data":"data:application/pdf;base64,UERG","type":"input_file"},)"
            R"({"type":"input_text","text":"[document \"shot.png\" (image/png) not sent: only application/pdf documents can be sent to this provider]"},)"
            R"({"type":"input_text","text":"[document (Application/PDF) not sent: only application/pdf documents can be sent to this provider]"}]}])");
  // The same PDF that a user message can send becomes a note in an assistant message, this time as
  // output_text with an annotations list.
  Message a = Message::assistant().with_content(named);
  EXPECT_EQ(items({a}),
            R"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":)"
            R"("[document \"report.pdf\" (application/pdf) not sent: documents can only be sent in user messages]","annotations":[]}]}])");
}

TEST(ResponsesItems, ToolResultContents) {
  EmbeddedResource res{TextResourceContents{"file:///a", "text/plain", "body", std::nullopt}, std::nullopt,
                       std::nullopt};
  ResourceLink link;
  link.uri = "file:///b";
  link.name = "b";
  // One content of each of five kinds, in an order that the output must keep. Audio and links
  // become fixed placeholders, and the embedded resource contributes its text.
  std::vector<McpContent> contents{TextContent{"t"}, ImageContent{"AAAA", "image/png", std::nullopt, std::nullopt},
                                   AudioContent{"UklG", "audio/wav", std::nullopt, std::nullopt}, res, link};
  // The shape of the output depends on two things together: it is a list of parts when the model
  // has vision and the result holds an image, and otherwise one string with newlines between the
  // contents.
  Message with_image = Message::user().with_content(result("c1", contents));
  EXPECT_EQ(items({with_image}),
            R"([{"type":"function_call_output","call_id":"c1","output":)"
            R"("t\n[image omitted: model does not support vision]\n[Audio content]\nbody\n[Resource link]"}])");
  EXPECT_EQ(items({with_image}, true),
            R"([{"type":"function_call_output","call_id":"c1","output":[{"type":"input_text","text":"t"},)"
            R"({"type":"input_image","image_url":"data:image/png;base64,AAAA"},{"type":"input_text","text":"[Audio content]"},)"
            R"({"type":"input_text","text":"body"},{"type":"input_text","text":"[Resource link]"}]}])");
  // Without an image a vision model still gets one string; no contents give "".
  Message texts = Message::user().with_content(result("c2", {TextContent{"x"}, TextContent{"y"}}));
  Message none = Message::assistant().with_content(result("c3", {}));
  EXPECT_EQ(items({texts, none}, true),
            R"([{"type":"function_call_output","call_id":"c2","output":"x\ny"},)"
            R"({"type":"function_call_output","call_id":"c3","output":""}])");
}

// The set holds identifiers after stripping, so "call_1" plus tag and plain "call_1" clash
// although their bytes differ. The order of the calls matters, since the first use is accepted and
// the second is the one that fails.
TEST(ResponsesChecks, CallIdentifiers) {
  ToolCallIds seen;
  EXPECT_EQ(sanitize_tool_call_id("call_1" + kTagCharacter, seen).value(), "call_1");
  auto dup = sanitize_tool_call_id("call_1", seen);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "Responses tool calls contain duplicate ID after Unicode tag sanitization");
  // An identifier made of tags alone becomes empty and is still accepted once. The empty string
  // then counts as used, so the next line fails as a duplicate.
  EXPECT_EQ(sanitize_tool_call_id(kTagCharacter + kTagEnd, seen).value(), "");
  EXPECT_FALSE(sanitize_tool_call_id(kTagEnd, seen));
  // Another answer has its own set.
  ToolCallIds other;
  EXPECT_TRUE(sanitize_tool_call_id("call_1", other));
}

TEST(ResponsesChecks, Arguments) {
  const std::string dup_text = "Responses tool arguments contain duplicate key after Unicode tag sanitization";
  // The clash is placed at the top level, in a nested object and in an object inside an array, to
  // show that the check reaches all these depths.
  for (const std::string& text : {R"({"k":1,"k)" + kTagCharacter + R"(":2})", R"({"a":{"k":1,"k)" + kTagCharacter + R"(":2}})",
                                  R"({"a":[1,{"k":1,"k)" + kTagCharacter + R"(":2}]})"}) {
    auto r = parse_tool_arguments(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), dup_text);
  }
  // The text ends with a space after the closing brace, which is allowed, unlike the trailing x in
  // the broken inputs below. Tags go from keys and values at any depth shown here, and z stays
  // ahead of y.
  auto clean = parse_tool_arguments(R"({"z":"a)" + kTagCharacter + R"(b","y)" + kTagEnd +
                                    R"(":[1.5,true,null,{"w":"v)" + kTagCharacter + R"("}]} )");
  ASSERT_TRUE(clean);
  EXPECT_EQ(compact(*clean), R"({"z":"ab","y":[1.5,true,null,{"w":"v"}]})");
  for (const char* broken : {"", R"({"a":)", "}", R"({"a":1} x)"}) {
    EXPECT_EQ(compact(parse_tool_arguments(broken).value()), "{}") << broken;
  }
  // Valid JSON that is not an object is returned as it is. Replacing it with {} is not the work of
  // this function.
  EXPECT_EQ(parse_tool_arguments("42").value(), Json(42));
}

TEST(ResponsesChecks, ReasoningSummary) {
  auto joined = reasoning_summary_to_thinking({"a", "b" + kTagCharacter});
  ASSERT_TRUE(joined);
  EXPECT_EQ(std::get<ThinkingContent>(*joined), (ThinkingContent{"a\nb", ""}));
  // Emptiness is judged on the joined text. No parts or one empty part give no content, but two
  // empty parts are joined into a single newline, which is not empty and is therefore kept.
  EXPECT_FALSE(reasoning_summary_to_thinking({}));
  EXPECT_FALSE(reasoning_summary_to_thinking({""}));
  EXPECT_EQ(std::get<ThinkingContent>(*reasoning_summary_to_thinking({"", ""})).thinking, "\n");
  // Summaries are normalised: e + combining acute becomes one code point.
  EXPECT_EQ(std::get<ThinkingContent>(*reasoning_summary_to_thinking({"e\xCC\x81"})).thinking, "\xC3\xA9");
}

// The result is optional, so an empty name, as in a comment line, differs from a line that has no
// field at all. A colon is not enough to make a field: the JSON line contains one and is still
// refused, as is a name with a space before it.
TEST(ResponsesSse, FieldName) {
  EXPECT_EQ(sse_field_name("event: response.created"), "event");
  EXPECT_EQ(sse_field_name("data:{}"), "data");
  EXPECT_EQ(sse_field_name(": comment"), "");
  EXPECT_EQ(sse_field_name("retry"), "retry") << "no colon: the whole line";
  EXPECT_FALSE(sse_field_name("[DONE]"));
  EXPECT_FALSE(sse_field_name(" data: x"));
  EXPECT_FALSE(sse_field_name("{\"a\":1}"));
}

}  // namespace
}  // namespace tovan::wire_formats::openai_responses
