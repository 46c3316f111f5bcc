/*
 * Compares the exact JSON made for chat requests, first for messages and then for whole bodies.
 * The message tests go through conv, which turns a conversation into one compact string; the body
 * tests go through body_of, which does the same for a full request and turns an error into text.
 * Because strings are compared, the order of keys and messages is part of what is checked. Tables
 * of cases hold short templates that expand fills in, and the Claude cases also install a fake
 * model catalog.
 */
#include "tovan/databricks/wire_format.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "tovan/provider_testing/fake_catalog.hpp"
#include "tovan/provider_testing/tool_messages.hpp"

namespace tovan::databricks::wire {

using namespace tovan::provider;
using namespace tovan::wire_formats;

namespace {

using namespace tovan::conversation;
using provider_testing::CatalogScope;
using provider_testing::FakeCatalog;

using provider_testing::assistant;
using provider_testing::call;
using provider_testing::result;
using provider_testing::user;

// Marks a message with the model that was asked for and, if given, the one that really answered.
// The formatter uses both to decide whether thinking may be sent back.
Message made_by(Message m, std::string requested, std::optional<std::string> resolved = {}) {
  InferenceMetadata inference;
  inference.requested_model = std::move(requested);
  inference.resolved_model = std::move(resolved);
  return std::move(m).with_inference_metadata(std::move(inference));
}

// One message can become several or none, so the result is an array as a string. Vision is off by
// default, and tests about images must turn it on.
std::string conv(const std::vector<Message>& ms, bool vision = false, ImageFormat format = ImageFormat::OpenAi,
                 std::string_view model = "claude-x") {
  Json arr = Json::array();
  for (const auto& m : format_messages(ms, format, model, vision)) arr.push_back(to_json(m));
  return compact(arr);
}

// A single text is sent as a plain string and several as a list of parts, while an empty text
// yields no message at all. In "my tool!" the space and the exclamation mark each turn into an
// underscore, and the call's metadata is merged in beside its function. Images and documents that
// cannot be sent leave a note in their place, so the model still learns that something was there.
TEST(DatabricksMessages, ContentAndToolCalls) {
  const std::pair<std::vector<Message>, const char*> cases[] = {
      {{assistant().with_text("on it").with_content(call("c1"))},
       R"([{"content":"on it","role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"dev__shell","arguments":"{\"cmd\":\"ls\"}"}}]}])"},
      {{assistant().with_content(call("c1", "my tool!", Json::parse(R"({"extra_content":{"k":1}})")))},
       R"([{"content":null,"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"my_tool_","arguments":"{\"cmd\":\"ls\"}"},"extra_content":{"k":1}}]}])"},
      {{user().with_text("")}, "[]"},
      {{user().with_text("a").with_text("b")},
       R"([{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"role":"user"}])"},
      {{user().with_content(ImageContent{"AAA", "image/png"})},
       R"([{"content":"[image omitted: model does not support vision]","role":"user"}])"},
      {{user().with_content(DocumentContent{"QQ", "application/msword", std::string("cv.doc")})},
       R"([{"content":"[document \"cv.doc\" (application/msword) not sent: only application/pdf documents can be sent to this provider]","role":"user"}])"},
      {{user().with_content(DocumentContent{"QQ", "application/pdf", std::nullopt})},
       R"([{"content":[{"type":"file","file":{"filename":"document.pdf","file_data":"data:application/pdf;base64,QQ"}}],"role":"user"}])"},
      {{assistant().with_content(DocumentContent{"QQ", "application/pdf", std::nullopt})},
       R"([{"content":"[document (application/pdf) not sent: documents can only be sent in user messages]","role":"assistant"}])"},
  };
  for (const auto& [messages, expected] : cases) EXPECT_EQ(conv(messages), expected);

  // A call whose arguments could not be parsed is still sent, under a placeholder name with empty
  // arguments, so that its id remains in the conversation. Its metadata is left out, unlike that
  // of a valid call.
  ToolRequest broken;
  broken.id = "c9";
  broken.tool_call = std::unexpected(ErrorData{-32602, "bad json", std::nullopt});
  broken.metadata = Json::parse(R"({"k":1})");
  EXPECT_EQ(conv({assistant().with_content(broken)}),
            R"([{"content":null,"role":"assistant","tool_calls":[{"id":"c9","type":"function","function":{"name":"unparseable_tool_call","arguments":"{}"}}]}])");
}

// The same picture takes two shapes: a data URL for one format, and separate media type and data
// for the other.
TEST(DatabricksMessages, ImagesInBothFormats) {
  const ImageContent png{"AAA", "image/png"};
  EXPECT_EQ(conv({user().with_text("see").with_content(png)}, true, ImageFormat::OpenAi),
            R"([{"content":[{"type":"text","text":"see"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}}],"role":"user"}])");
  // Even alone, an image is wrapped in a list; the plain string form is for text.
  EXPECT_EQ(conv({user().with_content(png)}, true, ImageFormat::Anthropic),
            R"([{"content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"AAA"}}],"role":"user"}])");
}

TEST(DatabricksMessages, ToolResultsComeFirstThenTheirImagesThenTheMessage) {
  // A failed tool still produces a result message, with the error code and text joined as "-32000:
  // boom".
  ToolResponse failed;
  failed.id = "c2";
  failed.tool_result = std::unexpected(ErrorData{-32000, "boom", std::nullopt});
  // Two results, an image and a text in one user message become four messages. The tool results
  // come one after another, the image from the first follows them as a user message, and the text
  // closes the row. The two texts of c1 are joined with a space and end with a note pointing to
  // the image.
  const Message m = user()
                        .with_content(result("c1", {TextContent{"one"}, TextContent{"two"}, ImageContent{"IMG", "image/png"}}))
                        .with_content(failed)
                        .with_text("next");
  EXPECT_EQ(conv({m}, true, ImageFormat::Anthropic),
            R"([{"content":"one two This tool result included an image that is uploaded in the next message.","role":"tool","tool_call_id":"c1"},)"
            R"({"content":"The tool call returned the following error:\n-32000: boom","role":"tool","tool_call_id":"c2"},)"
            R"({"content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"IMG"}}],"role":"user"},)"
            R"({"content":"next","role":"user"}])");
  // Without vision the image is only mentioned; a message of tool results alone is not sent.
  EXPECT_EQ(conv({user().with_content(result("c1", {ImageContent{"IMG", "image/png"}, AudioContent{}}))}),
            R"([{"content":"This tool result included an image that was omitted as the model does not support vision.","role":"tool","tool_call_id":"c1"}])");
  // Extra error data is appended to the message as JSON in parentheses.
  ToolResponse with_data = failed;
  with_data.tool_result = std::unexpected(ErrorData{7, "bad", Json::parse(R"({"a":1})")});
  // The expected text contains a closing parenthesis followed by a quote, which would end an
  // ordinary raw string, hence the x delimiter.
  EXPECT_EQ(conv({user().with_content(with_data)}),
            R"x([{"content":"The tool call returned the following error:\n7: bad({\"a\":1})","role":"tool","tool_call_id":"c2"}])x");
}

// Thinking is kept when the requested or the resolved name equals the current model, and also when
// the author is unknown. For a different author both the plain and the redacted form are dropped.
TEST(DatabricksMessages, ThinkingGoesBackOnlyToTheModelThatWroteIt) {
  const auto think = thinking_content("T", "sig");
  const MessageContent redacted = RedactedThinkingContent{"enc"};
  const char* reasoning_and_text =
      R"([{"content":[{"type":"reasoning","summary":[{"type":"summary_text","text":"T","signature":"sig"}]},{"type":"text","text":"x"}],"role":"assistant"}])";
  EXPECT_EQ(conv({made_by(assistant().with_content(think).with_text("x"), "claude-x")}), reasoning_and_text);
  // The requested name differs, but the resolved one matches, and that is enough.
  EXPECT_EQ(conv({made_by(assistant().with_content(think).with_text("x"), "other", "claude-x")}), reasoning_and_text);
  EXPECT_EQ(conv({assistant().with_content(think).with_text("x")}), reasoning_and_text);
  // Empty names count as unknown, just like missing metadata.
  EXPECT_EQ(conv({made_by(assistant().with_content(think).with_text("x"), "", "")}), reasoning_and_text);
  // With both thinking parts gone, one text is left and the content shrinks back to a plain
  // string.
  EXPECT_EQ(conv({made_by(assistant().with_content(think).with_content(redacted).with_text("x"), "gpt-5")}),
            R"([{"content":"x","role":"assistant"}])");
  EXPECT_EQ(conv({made_by(assistant().with_content(redacted), "claude-x")}),
            R"([{"content":[{"type":"reasoning","summary":[{"type":"summary_encrypted_text","data":"enc"}]}],"role":"assistant"}])");
  // The comparison is with the configured name, effort suffix included.
  EXPECT_EQ(conv({made_by(assistant().with_content(think), "gpt-5")}, false, ImageFormat::OpenAi, "gpt-5-high"), "[]");
}

TEST(DatabricksMessages, ImageFileNamedInText) {
  // One folder per process: the plain and sanitizer suites may run this at the same time.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("dbx_images-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = (dir / "pic.png").string();
  {
    std::ofstream f(small, std::ios::binary);
    // The length is given explicitly for the eight signature bytes. With "data" behind them the
    // file is 12 bytes long, which gives the 16 base64 characters expected below.
    f << std::string("\x89PNG\r\n\x1a\n", 8) << "data";
  }
  // Looks like an image, but is too large to load.
  const std::string large = (dir / "huge.png").string();
  {
    std::ofstream f(large, std::ios::binary);
    f << std::string("\x89PNG\r\n\x1a\n", 8);
  }
  // Grows the file to 21 MiB without writing that much data. The stream above is closed by the end
  // of its block, so its buffered signature is already on disk.
  std::filesystem::resize_file(large, 21u * 1024 * 1024);

  // The path stays in the text and the loaded file is added after it as an image part.
  EXPECT_EQ(conv({user().with_text("look at " + small)}, true, ImageFormat::Anthropic),
            R"([{"content":[{"type":"text","text":"look at )" + small +
                R"("},{"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgpkYXRh"}}],"role":"user"}])");
  // The file is passed over without an error, and the text is sent alone, still as a list of one
  // part.
  EXPECT_EQ(conv({user().with_text("look at " + large)}, true),
            R"([{"content":[{"type":"text","text":"look at )" + large + R"("}],"role":"user"}])");
  // Without vision the path is ordinary text and the content remains a string.
  EXPECT_EQ(conv({user().with_text("look at " + small)}, false), R"([{"content":"look at )" + small + R"(","role":"user"}])");
  std::filesystem::remove_all(dir);
}

// Bodies for one user message "hi" after the system prompt "sys".
constexpr const char* kMessages = R"("messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}])";

// An error is returned as text with an "error: " prefix, so that a table row can expect a failure
// in the same way as a body.
std::string body_of(const ModelConfig& config, std::vector<ToolDefinition> tools = {}) {
  auto body = create_request(config, "sys", {user().with_text("hi")}, tools, ImageFormat::OpenAi);
  if (!body) return "error: " + body.error();
  return compact(*body);
}

// An empty expected string stands for a refusal of which only the beginning is compared.
struct BodyCase {
  const char* model;
  const char* params;
  std::optional<float> temperature;
  std::optional<std::int32_t> max_tokens;
  std::string expected;  // "{model}" and "{messages}" stand for the usual members
};

// Fills in a template. In "{{model},{messages}" the first brace opens the JSON object and the
// second belongs to the placeholder.
std::string expand(std::string text, std::string_view model) {
  auto put = [&](std::string_view key, std::string_view value) {
    // The search starts from the beginning after every replacement, so a value must not contain
    // its own key or the loop would never end.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
  };
  put("{model}", R"("model":")" + std::string(model) + R"(")");
  put("{messages}", kMessages);
  return text;
}

// An effort suffix is split off for gpt-5 names, while "gpt-4o-high" is sent whole and gets no
// effort. Turning effort off depends on the model: gpt-5.4 sends "none", o3 sends "low" and
// gpt-5.4-pro sends nothing. The configured temperature is left out for gpt-5, yet one in the
// request parameters is still added, at the end; for gpt-4o it replaces the configured value in
// place. The float 0.7 prints as 0.699999988079071 once widened to double. The o1-mini refusal
// goes by prefix and is case-sensitive, so "O1-mini" passes.
TEST(DatabricksRequest, OtherModels) {
  const BodyCase cases[] = {
      {"gpt-5-high", "{}", 0.7f, {}, R"({"model":"gpt-5",{messages},"reasoning_effort":"high","max_completion_tokens":4096})"},
      {"gpt-5-xhigh", "{}", {}, {}, R"({"model":"gpt-5",{messages},"reasoning_effort":"xhigh","max_completion_tokens":4096})"},
      {"gpt-5-high", R"({"thinking_effort":"max"})", {}, {},
       R"({"model":"gpt-5",{messages},"reasoning_effort":"high","max_completion_tokens":4096})"},
      {"gpt-5.4-pro", R"({"thinking_effort":"off"})", {}, {}, R"({{model},{messages},"max_completion_tokens":4096})"},
      {"gpt-5.4", R"({"thinking_effort":"off"})", {}, {},
       R"({{model},{messages},"reasoning_effort":"none","max_completion_tokens":4096})"},
      {"o3", R"({"thinking_effort":"off"})", {}, 100, R"({{model},{messages},"reasoning_effort":"low","max_completion_tokens":100})"},
      {"O1-mini", "{}", {}, {}, R"({{model},{messages},"max_completion_tokens":4096})"},
      {"gpt-4o", R"({"thinking_effort":"high"})", 0.7f, {},
       R"({{model},{messages},"temperature":0.699999988079071,"max_completion_tokens":4096})"},
      {"gpt-4o-high", "{}", {}, {}, R"({{model},{messages},"max_completion_tokens":4096})"},
      {"databricks-gpt-5", R"({"temperature":0.5})", 0.7f, {},
       R"({{model},{messages},"max_completion_tokens":4096,"temperature":0.5})"},
      {"gpt-4o", R"({"temperature":0.5,"top_p":1,"budget_tokens":10})", 0.7f, 100,
       R"({{model},{messages},"temperature":0.5,"max_completion_tokens":100,"top_p":1,"budget_tokens":10})"},
      // "claude" is matched with its case.
      {"Claude-3", "{}", 0.25f, {}, R"({{model},{messages},"temperature":0.25,"max_completion_tokens":4096})"},
      {"o1-mini", "{}", {}, {},
       "error: o1-mini model is not currently supported since tovan uses tool calling and o1-mini does not support it. "
       "Please use o1 or o3 models instead."},
      {"o1-mini-2024", "{}", {}, {}, ""},
  };
  for (const auto& c : cases) {
    auto config = ModelConfig::for_model(c.model);
    config.request_params = Json::parse(c.params);
    config.temperature = c.temperature;
    config.max_tokens = c.max_tokens;
    const std::string got = body_of(config);
    // The dated name repeats the refusal, so checking its prefix is enough.
    if (c.expected.empty()) {
      EXPECT_TRUE(got.starts_with("error: o1-mini model")) << c.model;
    } else {
      EXPECT_EQ(got, expand(c.expected, c.model)) << c.model << " " << c.params;
    }
  }
}

// The text in what is printed when a case fails. An absent record leaves the catalog without an
// entry for the model, and an absent reasoning flag leaves the config undecided.
struct ClaudeCase {
  const char* what;
  std::optional<bool> reasoning;
  std::optional<CanonicalModel> record;
  const char* params;
  std::optional<float> temperature;
  std::optional<std::int32_t> max_tokens;
  std::string expected;
};

// Sets the three catalog fields these cases depend on and leaves the others at their defaults.
CanonicalModel record(std::optional<bool> reasoning, std::optional<ThinkingMode> mode,
                      std::optional<bool> temperature = {}) {
  CanonicalModel m;
  m.reasoning = reasoning;
  m.thinking_mode = mode;
  m.temperature = temperature;
  return m;
}

// With a thinking budget, the limit is the sum of budget and answer: 2000 + 8000 = 10000, and for
// low effort 4000 + 4096 = 8096. It is then sent as max_tokens, and the temperature becomes 2
// whatever was configured. Adaptive models get an effort word instead of a budget and keep
// max_completion_tokens. A model that is always adaptive ignores "off" and sends "high", and the
// configured 0.5 is left out. With reasoning false, an adaptive model is told explicitly that
// thinking is disabled, while one of the enabled kind gets no thinking key.
TEST(DatabricksRequest, ClaudeModels) {
  using enum ThinkingMode;
  // disable_prompt_cache keeps the markers out of these bodies; it is never sent.
  const ClaudeCase cases[] = {
      {"not thinking, adaptive catalog", false, record(true, Adaptive), R"({"disable_prompt_cache":true})", 0.5f, {},
       R"({{model},{messages},"thinking":{"type":"disabled"},"temperature":0.5,"max_completion_tokens":4096})"},
      {"not thinking, enabled catalog", false, record(true, Enabled), R"({"disable_prompt_cache":true})", 0.5f, 1000,
       R"({{model},{messages},"temperature":0.5,"max_completion_tokens":1000})"},
      {"catalog refuses a temperature", false, record(false, std::nullopt, false), R"({"disable_prompt_cache":true})",
       0.5f, {}, R"({{model},{messages},"max_completion_tokens":4096})"},
      {"budget without catalog record", true, std::nullopt, R"({"disable_prompt_cache":true,"budget_tokens":2000})",
       0.5f, 8000,
       R"({{model},{messages},"max_tokens":10000,"thinking":{"type":"enabled","budget_tokens":2000},"temperature":2,"budget_tokens":2000})"},
      {"budget, enabled catalog, effort budget", true, record(true, Enabled),
       R"({"disable_prompt_cache":true,"thinking_effort":"low"})", {}, {},
       R"({{model},{messages},"max_tokens":8096,"thinking":{"type":"enabled","budget_tokens":4000},"temperature":2})"},
      {"always on adaptive with effort off", std::nullopt, record(true, AlwaysOnAdaptive),
       R"({"disable_prompt_cache":true,"thinking_effort":"off"})", 0.5f, {},
       R"({{model},{messages},"thinking":{"type":"adaptive"},"output_config":{"effort":"high"},"max_completion_tokens":4096})"},
      {"adaptive with effort max", true, record(true, Adaptive), R"({"disable_prompt_cache":true,"thinking_effort":"max"})",
       {}, 2000,
       R"({{model},{messages},"thinking":{"type":"adaptive"},"output_config":{"effort":"max"},"max_completion_tokens":2000})"},
      {"effort off", true, record(true, Enabled), R"({"disable_prompt_cache":true,"thinking_effort":"off"})", 0.5f, {},
       R"({{model},{messages},"temperature":0.5,"max_completion_tokens":4096})"},
  };
  for (const auto& c : cases) {
    // A new catalog for each case, so that a record from one row cannot affect the next.
    auto catalog = std::make_shared<FakeCatalog>();
    catalog->only_provider = "databricks";
    if (c.record) catalog->records["databricks-claude-sonnet-4"] = *c.record;
    // Named so that it lasts until the end of this round; body_of has to run while it is alive.
    CatalogScope scope(catalog);
    auto config = ModelConfig::for_model("databricks-claude-sonnet-4");
    config.reasoning = c.reasoning;
    config.request_params = Json::parse(c.params);
    config.temperature = c.temperature;
    config.max_tokens = c.max_tokens;
    EXPECT_EQ(body_of(config), expand(c.expected, "databricks-claude-sonnet-4")) << c.what;
  }
}

// Markers go on the system prompt and the user message, which turns both contents into lists.
TEST(DatabricksRequest, ClaudeBodiesCarryCacheMarkersUnlessTurnedOffWithABoolean) {
  const char* marked =
      R"({"model":"claude-x","messages":[{"content":[{"type":"text","text":"sys","cache_control":{"type":"ephemeral"}}],"role":"system"},)"
      R"({"content":[{"type":"text","text":"hi","cache_control":{"type":"ephemeral"}}],"role":"user"}],"max_completion_tokens":4096})";
  // The string "true" is not a boolean and false does not disable anything, so the markers stay in
  // all three. None of these values reaches the body.
  for (const char* params : {"{}", R"({"disable_prompt_cache":"true"})", R"({"disable_prompt_cache":false})"}) {
    auto config = ModelConfig::for_model("claude-x");
    config.request_params = Json::parse(params);
    EXPECT_EQ(body_of(config), marked) << params;
  }
  // The boolean true brings back plain string contents, and the setting itself is not sent.
  auto config = ModelConfig::for_model("claude-x");
  config.request_params = Json::parse(R"({"disable_prompt_cache":true})");
  EXPECT_EQ(body_of(config), R"({"model":"claude-x",)" + std::string(kMessages) + R"(,"max_completion_tokens":4096})");
  // Other models never get markers.
  EXPECT_EQ(body_of(ModelConfig::for_model("llama")), R"({"model":"llama",)" + std::string(kMessages) + R"(,"max_completion_tokens":4096})");
}

TEST(DatabricksRequest, Tools) {
  // This schema lacks a "type" and the next one has no properties, which are the two forms the
  // formatter has to adjust.
  const ToolDefinition a{"a", "does a", Json::parse(R"({"properties":{"x":{"type":"string"}}})")};
  const ToolDefinition b{"b", std::nullopt, Json::parse(R"({"type":"object","properties":{}})")};
  auto body = create_request(ModelConfig::for_model("llama"), "sys", {}, {a, b}, ImageFormat::OpenAi);
  ASSERT_TRUE(body) << body.error();
  const Json& tools = (*body)["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["type"], "function");
  const Json& params = tools[0]["function"]["parameters"];
  // The missing "type" is added behind the existing key, so "properties" still comes first.
  EXPECT_EQ(params.begin().key(), "properties");
  EXPECT_EQ(params["type"], "object");
  // An object schema without properties is left out altogether, while a missing description is
  // sent as null.
  EXPECT_EQ(compact(tools[1]), R"({"type":"function","function":{"name":"b","description":null}})");
  // The tools stand after "messages" and before the token limit.
  std::vector<std::string> keys;
  // Collects the keys in the order of the body, since looking them up by name would not show their
  // position.
  for (const auto& [k, v] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "tools", "max_completion_tokens"}));

  // The repeated name is found although another tool stands between the two.
  auto dup = create_request(ModelConfig::for_model("llama"), "", {}, {a, b, a}, ImageFormat::OpenAi);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "Duplicate tool name: a");
  auto none = create_request(ModelConfig::for_model("llama"), "", {}, {}, ImageFormat::OpenAi);
  ASSERT_TRUE(none);
  // Without tools the key is absent rather than an empty list, and an empty system prompt still
  // gets its message.
  EXPECT_EQ(compact(*none), R"({"model":"llama","messages":[{"content":"","role":"system"}],"max_completion_tokens":4096})");
}

}  // namespace
}  // namespace tovan::databricks::wire
