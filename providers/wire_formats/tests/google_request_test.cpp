/*
 * Checks the request body that create_request builds for Google models, either as compact JSON
 * text or by picking single keys out of it. Small helpers make tool calls, tool results and model
 * configurations, and body feeds them to create_request and returns the finished JSON. The tests
 * go from tools and defaults over the thinking configuration to whole conversations with
 * signatures, media, documents and failed calls. Where whole strings are compared, the order of
 * the keys is fixed too, so a reordered body fails even if it means the same.
 */
#include <gtest/gtest.h>

#include "tovan/wire_formats/google.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::wire_formats::google {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

// Absent args and an empty object are different inputs here, though the conversation test expects
// both to be sent without an args key. A signature is stored under thoughtSignature in the
// metadata, and without one the metadata stays absent.
MessageContent call(std::string id, std::string name, std::optional<Json> args,
                    std::optional<std::string> signature = std::nullopt) {
  CallToolRequestParams p;
  p.name = std::move(name);
  p.arguments = std::move(args);
  ToolRequest r{std::move(id), std::move(p), std::nullopt, std::nullopt};
  if (signature) r.metadata = Json{{"thoughtSignature", *signature}};
  return r;
}

// An empty items list is a result with nothing to show, for which the body is expected to say
// "Tool call is done." The signature is stored the same way as for a call.
MessageContent result(std::string id, std::vector<McpContent> items, std::optional<std::string> signature = {}) {
  CallToolResult r;
  r.content = std::move(items);
  ToolResponse t{std::move(id), std::move(r), std::nullopt};
  if (signature) t.metadata = Json{{"thoughtSignature", *signature}};
  return t;
}

Json body(const ModelConfig& config, const std::vector<Message>& messages, const std::vector<ToolDefinition>& tools = {},
          std::optional<std::int32_t> budget = std::nullopt, std::string system = "sys") {
  auto b = create_request(config, system, messages, tools, budget);
  // An ASSERT needs a function that returns void, so a failed build is recorded here without
  // leaving, and the caller gets a default Json to go on with.
  EXPECT_TRUE(b.has_value());
  return b.value_or(Json());
}

// The effort travels in request_params, where tests also put thinking_budget, while reasoning is a
// field of its own. Assigning request_params afterwards replaces an effort given here.
ModelConfig model(std::string name, std::optional<std::string> effort = {}, std::optional<bool> reasoning = {}) {
  ModelConfig c = ModelConfig::for_model(std::move(name));
  if (effort) c.request_params = Json{{"thinking_effort", *effort}};
  c.reasoning = reasoning;
  return c;
}

TEST(GoogleRequest, BodyKeysToolsAndDefaults) {
  std::vector<ToolDefinition> tools{
      {"dev__shell", "Run", Json{{"type", "object"}, {"properties", {{"cmd", {{"type", "string"}}}}}}},
      {"bare", std::nullopt, Json{{"type", "object"}, {"properties", Json::object()}}}};
  ModelConfig c = model("gemini-2.0-flash");
  // 0.7F is not exactly 0.7: widened to a double it prints as 0.699999988079071, which is what the
  // expected body holds. That body also shows that an empty system prompt still sends one empty
  // text, that a tool without properties loses its schema, and that a missing description is sent
  // as null.
  c.temperature = 0.7F;
  EXPECT_EQ(compact(body(c, {Message::user().with_text("hi")}, tools, std::nullopt, "")),
            R"({"systemInstruction":{"parts":[{"text":""}]},"contents":[{"role":"user","parts":[{"text":"hi"}]}],)"
            R"("tools":{"functionDeclarations":[{"name":"dev__shell","description":"Run","parametersJsonSchema":)"
            R"({"type":"object","properties":{"cmd":{"type":"string"}}}},{"name":"bare","description":null}]},)"
            R"("generationConfig":{"temperature":0.699999988079071,"maxOutputTokens":4096}})");
  c.max_tokens = 100;
  // Empty lists are treated differently: without tools the key is left out, but without messages
  // contents stays as an empty array.
  const Json no_tools = body(c, {});
  EXPECT_FALSE(no_tools.contains("tools"));
  EXPECT_EQ(no_tools["contents"], Json::array());
  EXPECT_EQ(no_tools["generationConfig"]["maxOutputTokens"], 100);
}

TEST(GoogleRequest, ThinkingConfigByModelAndEffort) {
  struct Case {
    ModelConfig config;
    const char* expected;  // the thinkingConfig, or "" for none
  };
  ModelConfig param_budget = model("gemini-2.5-pro");
  param_budget.request_params = Json{{"thinking_budget", 1024}};
  // A string of digits is not taken as a number: "2048" is passed over, and the case below expects
  // the default of 8192.
  ModelConfig string_budget = model("gemini-2.5-pro");
  string_budget.request_params = Json{{"thinking_budget", "2048"}};
  // Gemini 3 names get a level, 2.5 names a budget, and 2.0 gets nothing even with an effort. The
  // level depends on the model: medium drops to low for the pro model but stays medium for flash,
  // and max becomes high. With reasoning off, the flash models get a zero budget or the minimal
  // level with thoughts excluded, while gemini-2.5-pro gets no thinkingConfig at all. The capitals
  // in the first name check that the case of letters does not matter.
  const Case cases[] = {
      {model("Gemini-3-Pro-Preview", "medium"), R"({"thinkingLevel":"low","includeThoughts":true})"},
      {model("gemini-3-flash-preview", "medium"), R"({"thinkingLevel":"medium","includeThoughts":true})"},
      {model("gemini-3-flash-preview", "low"), R"({"thinkingLevel":"low","includeThoughts":true})"},
      {model("gemini-3-flash-preview", "max"), R"({"thinkingLevel":"high","includeThoughts":true})"},
      {model("gemini-3-pro-preview"), ""},
      {model("gemini-2.5-pro"), R"({"thinkingBudget":8192,"includeThoughts":true})"},
      {param_budget, R"({"thinkingBudget":1024,"includeThoughts":true})"},
      {string_budget, R"({"thinkingBudget":8192,"includeThoughts":true})"},
      {model("gemini-2.5-flash-lite", {}, false), R"({"thinkingBudget":0,"includeThoughts":false})"},
      {model("gemini-2.5-pro", {}, false), ""},
      {model("gemini-2.5-pro", "off"), ""},
      {model("gemini-3.5-flash", {}, false), R"({"thinkingLevel":"minimal","includeThoughts":false})"},
      {model("gemini-2.0-flash", "high"), ""},
  };
  for (const auto& c : cases) {
    const Json g = body(c.config, {})["generationConfig"];
    EXPECT_EQ(g.contains("thinkingConfig") ? compact(g["thinkingConfig"]) : "", c.expected) << c.config.model_name;
  }
  // The temperature of 0.5 does not reach the body for this configuration, unlike the 0.7 of
  // gemini-2.0-flash in the first test.
  ModelConfig hot = model("Gemini-3-Pro-Preview", "medium");
  hot.temperature = 0.5F;
  EXPECT_FALSE(body(hot, {})["generationConfig"].contains("temperature"));
  // The configured budget stands in for a parameter that is not a 32-bit integer.
  EXPECT_EQ(body(string_budget, {}, {}, 2048)["generationConfig"]["thinkingConfig"]["thinkingBudget"], 2048);
}

TEST(GoogleRequest, NegativeBudgetWarnsAndUsesTheDefault) {
  std::vector<std::string> warned;
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    if (level == LogLevel::Warn && target == "tovan_provider_types::formats::google") warned.emplace_back(message);
  });
  ModelConfig c = model("gemini-2.5-Pro");
  // -1 is a proper integer but below zero, so 8192 takes its place, and the one warning names the
  // refused value, the replacement and the model with its capital P as configured.
  c.request_params = Json{{"thinking_budget", -1}};
  const Json g = body(c, {})["generationConfig"];
  // Removed before the assertions because the sink refers to the local vector and a failing ASSERT
  // returns from the test.
  set_log_sink({});
  EXPECT_EQ(g["thinkingConfig"]["thinkingBudget"], 8192);
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0], "Invalid thinking budget '-1' for model 'gemini-2.5-Pro'. Must be >= 0. Using '8192'.");
}

TEST(GoogleRequest, MessagesBecomePartsWithSignaturesOnlyInTheCurrentTurn) {
  // None of these three may show up in contents. The first is not visible to the agent; a message
  // with only thinking or only a confirmation has no part to send, so it is dropped whole instead
  // of going out with an empty parts list.
  Message hidden = Message::user().with_text("secret");
  hidden.metadata.agent_visible = false;
  Message only_thinking = Message::assistant().with_content(thinking_content("t", "sig"));
  Message confirmation =
      Message::assistant().with_content(ToolConfirmationRequest{"c", "tool", Json::object(), std::nullopt});
  // A response takes its function name from the call with the same id, so "old" is answered as
  // dev_shell, the sent form of dev.shell. The id "unknown" matches no call and serves as the name
  // itself. The two texts of the first result are joined by a newline into "a\nb".
  std::vector<Message> conversation{
      Message::user().with_text("first"),
      // An earlier turn: its stored signature is not replayed.
      Message::assistant().with_content(call("old", "dev.shell", Json{{"cmd", "ls"}}, "old-sig")),
      Message::user().with_content(result("old", {TextContent{"a"}, TextContent{"b"}}, "resp-sig")),
      hidden,
      only_thinking,
      confirmation,
      Message::user().with_text("now"),
      Message::assistant().with_text("ok").with_content(call("c1", "one", Json::object())).with_content(
          call("c2", "two", std::nullopt)),
      Message::user().with_content(result("c1", {})).with_content(result("unknown", {TextContent{"x"}}, "r-sig")),
  };
  // The current turn begins at the last user text, "now"; the tool results after it do not start
  // another. In that turn the first call, c1, has no signature and gets the fixed placeholder, the
  // second call, c2, gets none, and the response keeps its own r-sig. Both old-sig and resp-sig
  // lie before "now" and are left out.
  const Json contents = body(model("gemini-2.5-flash"), conversation)["contents"];
  EXPECT_EQ(compact(contents),
            R"([{"role":"user","parts":[{"text":"first"}]},)"
            R"({"role":"model","parts":[{"functionCall":{"id":"old","name":"dev_shell","args":{"cmd":"ls"}}}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"id":"old","name":"dev_shell","response":{"content":)"
            R"({"text":"a\nb"}}}}]},)"
            R"({"role":"user","parts":[{"text":"now"}]},)"
            R"({"role":"model","parts":[{"text":"ok"},{"functionCall":{"id":"c1","name":"one"},)"
            R"("thoughtSignature":"skip_thought_signature_validator"},{"functionCall":{"id":"c2","name":"two"}}]},)"
            R"({"role":"user","parts":[{"functionResponse":{"id":"c1","name":"one","response":{"content":)"
            R"({"text":"Tool call is done."}}}},{"functionResponse":{"id":"unknown","name":"unknown","response":)"
            R"({"content":{"text":"x"}}},"thoughtSignature":"r-sig"}]}])");
}

TEST(GoogleRequest, MediaDocumentsAndErrors) {
  const ImageContent image{"aW1n", "image/png", std::nullopt, std::nullopt};
  CallToolResult failed_call;
  // An error becomes text made of code and message, followed by the data in parentheses if there
  // is some: this one ends in ({"k":1}), the call below stops after "bad". No call has the id e1,
  // so the id is also the name.
  ToolResponse failed{"e1", std::unexpected(ErrorData{-32603, "boom", Json{{"k", 1}}}), std::nullopt};
  ToolRequest bad_call{"b1", std::unexpected(ErrorData{-32602, "bad", std::nullopt}), std::nullopt, std::nullopt};
  std::vector<Message> conversation{
      Message::user()
          .with_content(DocumentContent{"ZG9j", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                        "report.docx"})
          .with_content(DocumentContent{"cGRm", "text/plain", std::nullopt})
          .with_content(DocumentContent{"cGRm", "application/pdf", std::nullopt})
          .with_content(image),
      Message::assistant().with_content(call("t1", "shot", Json::object())).with_content(bad_call),
      Message::user().with_content(result("t1", {image})).with_content(failed),
  };
  // Of the documents only the PDF is sent as data. The others turn into a text that says so, with
  // the file name if there is one, so the model still learns that something was attached.
  const Json older = body(model("gemini-2.5-flash"), conversation)["contents"];
  EXPECT_EQ(compact(older[0]["parts"]),
            R"([{"text":"[document \"report.docx\" (application/vnd.openxmlformats-officedocument.wordprocessingml.)"
            R"(document) not sent: only application/pdf documents can be sent to this provider]"},)"
            R"({"text":"[document (text/plain) not sent: only application/pdf documents can be sent to this provider]"},)"
            R"({"inline_data":{"mime_type":"application/pdf","data":"cGRm"}},)"
            R"({"inline_data":{"mime_type":"image/png","data":"aW1n"}}])");
  EXPECT_EQ(compact(older[1]["parts"][1]), R"({"text":"Error: -32602: bad"})");
  // For this model an image from a tool result is a part of its own in front of the response. The
  // response has no text left and falls back to "Tool call is done."
  EXPECT_EQ(compact(older[2]["parts"]),
            R"([{"inline_data":{"mime_type":"image/png","data":"aW1n"}},)"
            R"({"functionResponse":{"id":"t1","name":"shot","response":{"content":{"text":"Tool call is done."}}}},)"
            R"j({"functionResponse":{"id":"e1","name":"e1","response":{"content":{"text":"Error: -32603: boom({\"k\":1})"}}}}])j");
  // For Gemini 3 the same image goes inside the function response, under parts, and its keys are
  // spelled inlineData and mimeType instead of inline_data and mime_type.
  const Json gemini3 = body(model("gemini-3-pro-preview"), conversation)["contents"];
  EXPECT_EQ(compact(gemini3[2]["parts"][0]),
            R"({"functionResponse":{"id":"t1","name":"shot","response":{"content":{"text":"Tool call is done."}},)"
            R"("parts":[{"inlineData":{"mimeType":"image/png","data":"aW1n"}}]}})");
}

}  // namespace
}  // namespace tovan::wire_formats::google
