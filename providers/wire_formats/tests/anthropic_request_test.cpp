/*
 * Pins down the JSON that the Anthropic request builder produces and the way usage data is read
 * back. The fixture installs a fake model catalog, and the config and body helpers build a request
 * from a model id and a JSON text of parameters. Many checks compare compact JSON text, so they
 * fix the order of keys as well as their values. Message conversion is tested directly through
 * format_messages, and the usage tests run without the catalog fixture.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "tovan/wire_formats/anthropic.hpp"
#include "tovan/provider_testing/fake_catalog.hpp"

namespace tovan::wire_formats::anthropic {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

CanonicalModel record(std::optional<bool> reasoning, std::optional<ThinkingMode> mode,
                      std::optional<bool> temperature = std::nullopt) {
  CanonicalModel r;
  r.reasoning = reasoning;
  r.thinking_mode = mode;
  r.temperature = temperature;
  return r;
}

class AnthropicRequest : public ::testing::Test {
protected:
  void SetUp() override {
    // Model ids without a record here, such as "m" and "unknown", stand for models the catalog
    // does not know; several tests depend on that.
    auto c = std::make_shared<provider_testing::FakeCatalog>();
    c->only_provider = "anthropic";
    c->records["claude-think"] = record(true, ThinkingMode::Enabled);
    c->records["claude-adaptive"] = record(true, ThinkingMode::Adaptive);
    c->records["claude-always"] = record(true, ThinkingMode::AlwaysOnAdaptive);
    // The mode says adaptive while reasoning is false, so a request has to state that thinking is
    // disabled. The last argument marks temperature as unsupported.
    c->records["claude-plain"] = record(false, ThinkingMode::Adaptive, false);
    install_canonical_catalog(c);
  }
  // The catalog is installed through a free function and would outlive the fixture, so the fake is
  // taken out again after each test.
  void TearDown() override { install_canonical_catalog(nullptr); }
};

// Without params, the request parameters stay as for_model set them. Malformed JSON makes
// Json::parse throw, so a typo in a test case fails loudly.
ModelConfig config(std::string model, const char* params = nullptr) {
  ModelConfig c = ModelConfig::for_model(std::move(model));
  if (params != nullptr) c.request_params = Json::parse(params);
  return c;
}

// A failed build is recorded as a test failure and gives a null Json, since EXPECT_TRUE does not
// stop the test.
Json body(const ModelConfig& c, const std::vector<Message>& messages = {}, std::string_view system = "",
          const std::vector<ToolDefinition>& tools = {}, const AnthropicRequestOptions& options = {}) {
  auto b = create_request("anthropic", c, c.model_name, system, messages, tools, options);
  EXPECT_TRUE(b.has_value());
  return b.value_or(Json());
}

// Puts thinking and output_config into one string so that a table row can check both, as in
// {"type":"adaptive"} {"effort":"max"}. A dash means the body has no thinking key.
std::string thinking_part(const Json& b) {
  std::string out = b.contains("thinking") ? compact(b["thinking"]) : "-";
  if (b.contains("output_config")) out += " " + compact(b["output_config"]);
  return out;
}

// An empty conversation still gives one user message, with the text "Ignore" and a cache marker.
// The limit of 4096 is the default for a model without a record.
TEST_F(AnthropicRequest, PlainBodyHasModelMessagesAndLimitInOrder) {
  const Json b = body(config("m"));
  EXPECT_EQ(compact(b),
            R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"Ignore","cache_control":{"type":"ephemeral"}}]}],"max_tokens":4096})");
}

// The expected budgets leave 1024 tokens of the limit for the answer. A limit of 2048 leaves 1024,
// the smallest budget sent; 2047 would leave 1023, so thinking is dropped. With a limit of 40000
// the Low budget of 4000 fits and is sent unchanged. A budget given as the string "2000" does not
// count as one, so that row expects no thinking.
TEST_F(AnthropicRequest, ThinkingRequests) {
  struct Case {
    const char* model;
    // Left empty, the config sets no limit and the body has to show 4096.
    std::optional<std::int32_t> max_tokens;
    // When set, it overrides the catalog record: false switches thinking off for claude-think even
    // with a high effort.
    std::optional<bool> reasoning;
    const char* params;
    AnthropicRequestOptions options;
    const char* expected;
  };
  // These options give the default binding, and the prefix_mismatch_behavior parameter can
  // override it. The rows show that exactly "off" removes the binding, that "OFF" is not
  // recognized and leaves the option in force, and that "Drop_Block" is accepted in mixed case. A
  // body with thinking disabled carries no binding at all.
  AnthropicRequestOptions drop;
  drop.prefix_mismatch_behavior = PrefixMismatchBehavior::DropBlock;
  AnthropicRequestOptions error_binding;
  error_binding.prefix_mismatch_behavior = PrefixMismatchBehavior::Error;
  const Case cases[] = {
      // Default 4096 leaves 3072 under the High budget of 16000.
      {"claude-think", {}, {}, R"({"thinking_effort":"high"})", {}, R"({"type":"enabled","budget_tokens":3072})"},
      {"claude-think", 2047, {}, R"({"thinking_effort":"high"})", {}, "-"},
      {"claude-think", 2048, {}, R"({"thinking_effort":"high"})", {}, R"({"type":"enabled","budget_tokens":1024})"},
      {"claude-think", 40000, {}, R"({"thinking_effort":"low"})", {}, R"({"type":"enabled","budget_tokens":4000})"},
      // budget_tokens without an effort turns thinking on; small budgets are raised.
      {"claude-think", 40000, {}, R"({"budget_tokens":500})", {}, R"({"type":"enabled","budget_tokens":1024})"},
      {"claude-think", 40000, {}, R"({"budget_tokens":"2000"})", {}, "-"},
      {"claude-think", {}, {}, nullptr, {}, "-"},
      {"claude-think", {}, false, R"({"thinking_effort":"high"})", {}, "-"},
      {"claude-adaptive", {}, {}, R"({"thinking_effort":"max"})", {}, R"({"type":"adaptive"} {"effort":"max"})"},
      // A model that can switch adaptive thinking off is told so explicitly.
      {"claude-adaptive", {}, {}, R"({"thinking_effort":"off"})", {}, R"({"type":"disabled"})"},
      {"claude-always", {}, {}, R"({"thinking_effort":"off"})", {}, R"({"type":"adaptive"} {"effort":"high"})"},
      {"claude-adaptive", {}, {}, R"({"thinking_effort":"off","prefix_mismatch_behavior":"error"})", {},
       R"({"type":"disabled"})"},
      {"claude-always", {}, {}, R"({"preserve_thinking_context":true,"emit_clear_thinking":true})", drop,
       R"({"type":"adaptive","clear_thinking":false,"block_binding":{"prefix_mismatch_behavior":"drop_block"}} {"effort":"high"})"},
      // Context preservation switches thinking on for a model that would not think.
      {"unknown", {}, {}, R"({"preserve_thinking_context":true})", {}, R"({"type":"enabled","budget_tokens":3072})"},
      {"unknown", {}, {}, R"({"emit_clear_thinking":true})", {}, "-"},
      {"unknown", {}, {}, R"({"preserve_thinking_context":true,"thinking_effort":"off"})", {}, "-"},
      {"claude-think", {}, {}, R"({"thinking_effort":"high","prefix_mismatch_behavior":"off"})", error_binding,
       R"({"type":"enabled","budget_tokens":3072})"},
      {"claude-think", {}, {}, R"({"thinking_effort":"high","prefix_mismatch_behavior":"OFF"})", error_binding,
       R"({"type":"enabled","budget_tokens":3072,"block_binding":{"prefix_mismatch_behavior":"error"}})"},
      {"claude-think", {}, {}, R"({"thinking_effort":"high","prefix_mismatch_behavior":"Drop_Block"})", error_binding,
       R"({"type":"enabled","budget_tokens":3072,"block_binding":{"prefix_mismatch_behavior":"drop_block"}})"},
  };
  for (const auto& c : cases) {
    ModelConfig mc = config(c.model, c.params);
    mc.max_tokens = c.max_tokens;
    mc.reasoning = c.reasoning;
    const Json b = body(mc, {}, "", {}, c.options);
    EXPECT_EQ(thinking_part(b), c.expected) << c.model << " " << (c.params ? c.params : "");
    // The thinking budget is a share of max_tokens and must not change the limit that is sent.
    EXPECT_EQ(b["max_tokens"], c.max_tokens.value_or(4096));
    // Reading the behavior back from the body must find one exactly when the expected text has a
    // block_binding, which saves a column in the table.
    EXPECT_EQ(prefix_mismatch_behavior_of(b).has_value(), std::string(c.expected).find("block_binding") != std::string::npos);
  }
}

TEST_F(AnthropicRequest, SystemToolsTemperatureAndCacheMarkers) {
  // The second "read" repeats a name and has to disappear, so the first definition wins. The empty
  // schema of the first becomes {"type":"object"}, and its missing description is sent as null.
  std::vector<ToolDefinition> tools = {
      {"read", std::nullopt, Json::object()},
      {"write", "Writes", Json::parse(R"({"type":"object","properties":{"p":{"type":"string"}}})")},
      {"read", "second read", Json::parse(R"({"type":"object"})")},
  };
  // The lifetime is written in upper case on purpose: it has to be accepted and sent as "1h".
  ModelConfig mc = config("m", R"({"cache_ttl":"1H"})");
  mc.temperature = 0.7F;
  const Json b = body(mc, {}, "   ", tools);
  // A system prompt of nothing but spaces is still sent, unlike blank text in messages.
  EXPECT_EQ(compact(b["system"]), R"([{"type":"text","text":"   ","cache_control":{"type":"ephemeral","ttl":"1h"}}])");
  // Of the tools that remain, the last one alone carries the cache marker.
  EXPECT_EQ(compact(b["tools"]),
            R"([{"name":"read","description":null,"input_schema":{"type":"object"}},)"
            R"({"name":"write","description":"Writes","input_schema":{"type":"object","properties":{"p":{"type":"string"}}},"cache_control":{"type":"ephemeral","ttl":"1h"}}])");
  // The config holds a float, and 0.7F widened to double is not equal to the literal 0.7, so the
  // expected value takes the same conversion.
  EXPECT_EQ(b["temperature"].get<double>(), static_cast<double>(0.7F));
  std::vector<std::string> keys;
  for (const auto& [k, _] : b.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "max_tokens", "system", "tools", "temperature"}));

  // An unknown lifetime falls back to the default; disabling the cache removes every marker.
  ModelConfig off = config("claude-plain", R"({"cache_ttl":"2h","disable_prompt_cache":true})");
  off.temperature = 0.5F;
  const std::vector<Message> chat = {Message::user().with_text("a"), Message::user().with_text("b")};
  const Json nb = body(off, chat, "sys", tools);
  EXPECT_EQ(compact(nb).find("cache_control"), std::string::npos);
  // The 0.5 set above must be left out because the claude-plain record has temperature set to
  // false.
  EXPECT_FALSE(nb.contains("temperature"));
  EXPECT_EQ(compact(nb["thinking"]), R"({"type":"disabled"})");
  const Json fallback = body(config("m", R"({"cache_ttl":"2h"})"), chat, "sys");
  EXPECT_EQ(compact(fallback["system"][0]["cache_control"]), R"({"type":"ephemeral"})");
  // Only a JSON boolean switches the cache off; the text "true" is no boolean.
  const Json text_flag = body(config("m", R"({"disable_prompt_cache":"true"})"), chat, "sys");
  EXPECT_NE(compact(text_flag["system"]).find(R"("cache_control":{"type":"ephemeral"})"), std::string::npos)
      << compact(text_flag["system"]);
}

// Records which model an assistant message came from. format_messages weighs this against
// replay_model to decide whether the thinking in the message may be sent again.
Message assistant_from(std::string requested, std::optional<std::string> resolved) {
  Message m = Message::assistant();
  m.metadata.inference = InferenceMetadata{"anthropic", std::move(requested), std::move(resolved), std::nullopt};
  return m;
}

TEST_F(AnthropicRequest, MessageConversion) {
  // Mixed content has to stay a list of blocks in its original order. The PNG goes out as an
  // image, the SVG becomes a text note, and the embedded PDF resource becomes a document block.
  CallToolResult rich;
  rich.content = {TextContent{"one", {}, {}}, ImageContent{"iVBO", "image/png", {}, {}}, TextContent{"two", {}, {}},
                  ImageContent{"PHN2", "image/svg+xml", {}, {}},
                  EmbeddedResource{BlobResourceContents{"file:///a.pdf", "application/pdf", "JVBE", {}}, {}, {}}};
  // Text-only results collapse into one string joined by line ends. The empty middle text leaves
  // its blank line, giving "x\n\ny", and the resource link adds nothing.
  CallToolResult plain;
  plain.content = {TextContent{"x", {}, {}}, TextContent{"", {}, {}}, TextContent{"y", {}, {}},
                   ResourceLink{"file:///r", "r", {}, {}, {}, {}, {}, {}, {}}};
  CallToolRequestParams call;
  call.name = "shell";
  Message tool_turn = assistant_from("m", std::nullopt)
                          .with_text("  \n ")
                          .with_content(thinking_content("why", "sig"))
                          .with_content(thinking_content("unsigned", ""))
                          .with_content(RedactedThinkingContent{"opaque"})
                          .with_content(tool_request_content("t1", call))
                          .with_content(tool_request_content("t2", std::unexpected(ErrorData{-32602, "bad", {}})))
                          .with_content(DocumentContent{"JVBE", "application/pdf", "spec.pdf"});
  // Covers a rich result, a plain one and a failed one, whose code, message and data are folded
  // into one error string. Of the two documents the PDF is sent, with its name as title, and the
  // text/plain one is replaced by a note.
  Message results = Message::user()
                        .with_content(tool_response_content("t1", rich))
                        .with_content(tool_response_content("t2", plain))
                        .with_content(tool_response_content("t3", std::unexpected(ErrorData{-1, "boom", Json{{"k", 1}}})))
                        .with_content(DocumentContent{"AAAA", "text/plain", std::nullopt})
                        .with_content(DocumentContent{"JVBE", "application/pdf", "a.pdf"})
                        .with_text("after");
  // The signed and the redacted thinking come from model-a, not from the replay model "m", so both
  // are dropped and just the text remains.
  Message other_model = assistant_from("model-a", std::nullopt)
                            .with_content(thinking_content("foreign", "sig"))
                            .with_content(RedactedThinkingContent{"x"})
                            .with_text("kept");
  // Nothing is left of this message once its blank texts are gone, so the five messages passed in
  // give four.
  Message blank_user = Message::user().with_text("").with_text(" \n\t");

  MessageFormatOptions o;
  o.replay_model = "m";
  const auto out = format_messages({Message::user().with_text("first"), tool_turn, results, other_model, blank_user}, o);
  ASSERT_EQ(out.size(), 4U);
  // The blank last message takes no cache marker with it: the two markers land on this message and
  // on the tool results.
  EXPECT_EQ(compact(out[0]), R"({"role":"user","content":[{"type":"text","text":"first","cache_control":{"type":"ephemeral"}}]})");
  EXPECT_EQ(compact(out[1]["content"]),
            R"([{"type":"thinking","thinking":"why","signature":"sig"},{"type":"redacted_thinking","data":"opaque"},)"
            R"({"type":"tool_use","id":"t1","name":"shell","input":{}},)"
            R"({"type":"tool_use","id":"t2","name":"unparseable_tool_call","input":{}},)"
            R"({"type":"text","text":"[document \"spec.pdf\" (application/pdf) not sent: documents can only be sent in user messages]"}])");
  EXPECT_EQ(compact(out[2]["content"]),
            R"([{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"one"},)"
            R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBO"}},{"type":"text","text":"two"},)"
            R"({"type":"text","text":"[Image: image/svg+xml]"},)"
            R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBE"}}]},)"
            R"({"type":"tool_result","tool_use_id":"t2","content":"x\n\ny"},)"
            R"x({"type":"tool_result","tool_use_id":"t3","content":"Error: -1: boom({\"k\":1})","is_error":true},)x"
            R"({"type":"text","text":"[document (text/plain) not sent: only application/pdf documents can be sent to this provider]"},)"
            R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":"JVBE"},"title":"a.pdf"},)"
            R"({"type":"text","text":"after","cache_control":{"type":"ephemeral"}}])");
  EXPECT_EQ(compact(out[3]), R"({"role":"assistant","content":[{"type":"text","text":"kept"}]})");

  // Unsigned thinking only when asked for; nothing of it when thinking is stripped.
  o.preserve_any_thinking = true;
  // The expected block has no signature key at all, rather than an empty one.
  EXPECT_NE(compact(format_messages({tool_turn}, o)[0]).find(R"({"type":"thinking","thinking":"unsigned"})"),
            std::string::npos);
  // preserve_any_thinking is still true here, so this also shows that stripping wins. The search
  // for "thinking" covers redacted_thinking too.
  o.strip_thinking = true;
  EXPECT_EQ(compact(format_messages({tool_turn}, o)[0]).find("thinking"), std::string::npos);
  o.strip_thinking = false;
  // A message with no model record at all may replay.
  EXPECT_NE(compact(format_messages({assistant_from("", std::string()).with_content(thinking_content("t", "s"))}, o)[0])
                .find("\"signature\":\"s\""),
            std::string::npos);
}

// Assistant messages do not count toward the two. With one marker on the system prompt and one on
// the tools, that makes four, the most the API accepts in a request.
TEST_F(AnthropicRequest, OnlyTheLastTwoUserMessagesCarryMarkers) {
  MessageFormatOptions o;
  o.cache_ttl = CacheTtl::OneHour;
  const auto out = format_messages({Message::user().with_text("1"), Message::user().with_text("2"),
                                    Message::assistant().with_text("a"), Message::user().with_text("3")},
                                   o);
  std::vector<bool> marked;
  // The marker belongs on the last content block of a message, so that is the block looked at.
  for (const auto& m : out) marked.push_back(m["content"].back().contains("cache_control"));
  EXPECT_EQ(marked, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(compact(out[3]["content"][0]["cache_control"]), R"({"type":"ephemeral","ttl":"1h"})");
}

TEST(AnthropicUsage, ReadingMergingAndCost) {
  // The input count includes cached tokens: 10 + 100 + 5 = 115, and with 2 output tokens the total
  // is 117. The cache read and creation counts are also kept on their own, as 100 and 5.
  const Usage full = get_usage(Json::parse(
      R"({"usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation_input_tokens":5,"output_tokens":2}})"));
  EXPECT_EQ(full, (Usage{115, 2, 117, 100, 5}));
  // Missing cache counts stay empty instead of turning into 0, while a missing output count reads
  // as 0.
  EXPECT_EQ(usage_from_object(Json::parse(R"({"input_tokens":10})")), (Usage{10, 0, 10, {}, {}}));
  // Negative and fractional counts are treated as 0, not rounded.
  EXPECT_EQ(usage_from_object(Json::parse(R"({"input_tokens":-3,"output_tokens":1.5})")), (Usage{0, 0, 0, {}, {}}));
  // Too large a count is held at 2147483647, the largest 32-bit signed value, and adding the 5
  // output tokens must not overflow the total.
  EXPECT_EQ(usage_from_object(Json::parse(R"({"input_tokens":99999999999,"output_tokens":5})")),
            (Usage{2147483647, 5, 2147483647, {}, {}}));
  // A body without usage, or one that is not even an object, gives an empty Usage and no error.
  EXPECT_EQ(get_usage(Json::parse(R"({"id":"x"})")), Usage{});
  EXPECT_EQ(get_usage(Json::parse("[1]")), Usage{});

  // The parsed usage reads an absent input count as 0, so the raw object is passed along with it.
  // Here the input stays 115 and the total becomes 115 + 50 = 165.
  const Json later_out = Json::parse(R"({"output_tokens":50})");
  EXPECT_EQ(merge_usage(full, usage_from_object(later_out), later_out), (Usage{115, 50, 165, 100, 5}));
  // An input count without cache fields must not replace the earlier sum: the input stays 115 and
  // does not drop to 10.
  const Json later_in = Json::parse(R"({"input_tokens":10,"output_tokens":50})");
  EXPECT_EQ(merge_usage(full, usage_from_object(later_in), later_in), (Usage{115, 50, 165, 100, 5}));
  // Once a cache field is present, the input side is replaced as a whole: 1 + 7 = 8, with the
  // creation count now empty. The output of 2 is kept, so the total is 10.
  const Json later_cached = Json::parse(R"({"input_tokens":1,"cache_read_input_tokens":7})");
  EXPECT_EQ(merge_usage(full, usage_from_object(later_cached), later_cached), (Usage{8, 2, 10, 7, {}}));

  // Negative zero is a valid cost and compares equal to 0.0, so the fallback of 3.0 is not used.
  // The -1 in the next check is refused and gives way to the fallback.
  EXPECT_EQ(provider_usage("m", {}, Json::parse(R"({"cost":-0.0})"), 3.0).cost, 0.0);
  EXPECT_EQ(provider_usage("m", {}, Json::parse(R"({"cost":-1})"), 3.0).cost, 3.0);
  // A cost given as text is ignored, and without a fallback there is no cost.
  EXPECT_EQ(provider_usage("m", {}, Json::parse(R"({"cost":"1"})"), std::nullopt).cost, std::nullopt);
  EXPECT_EQ(provider_usage("m", {}, Json::parse(R"({"cost":2})"), std::nullopt).cost_source,
            UsageCostSource::ProviderReported);

  // A negative index is allowed. The next value is the largest unsigned 64-bit number, which does
  // not fit and must give nothing instead of wrapping to -1.
  EXPECT_EQ(event_index(Json::parse(R"({"index":-2})")), -2);
  EXPECT_EQ(event_index(Json::parse(R"({"index":18446744073709551615})")), std::nullopt);
  EXPECT_EQ(event_index(Json::parse(R"({"index":"1"})")), std::nullopt);
  // A service tier of null is still passed on as metadata, while an empty usage object gives none.
  EXPECT_EQ(compact(*response_metadata(Json::parse(R"({"usage":{"service_tier":null}})"))), R"({"service_tier":null})");
  EXPECT_FALSE(response_metadata(Json::parse(R"({"usage":{}})")));
}

}  // namespace
}  // namespace tovan::wire_formats::anthropic
