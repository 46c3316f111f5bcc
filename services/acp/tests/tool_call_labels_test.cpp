// The texts a label request is made of, the stored chain record, and the model call with
// its one retry.
#include <gtest/gtest.h>

#include <tovan/acp/tool_call_labels.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/provider_testing/scripted_provider.hpp>

namespace tovan::acp::tool_call_labels {
namespace {

using conversation::CallToolRequestParams;
using conversation::Json;
using conversation::ToolRequest;

// Checks the texts built from tool calls for a label request, the stored form of a chain summary,
// and the model call that produces a label. The helpers call() and unparsed() make the two kinds
// of request: one with parameters, and one that holds an error in their place. Text tests compare
// exact strings, since those strings are what the model is sent. The model test uses scripted
// providers, which replay queued replies and count the requests they receive.
ToolRequest call(std::string id, std::string name, std::optional<Json> arguments) {
  CallToolRequestParams params;
  params.name = std::move(name);
  if (arguments) params.arguments = std::move(*arguments);
  return ToolRequest{std::move(id), std::move(params), {}, {}};
}

ToolRequest unparsed(std::string id) {
  return ToolRequest{std::move(id), std::unexpected(conversation::ErrorData{-32602, "bad json", {}}), {}, {}};
}

// Arguments whose compact JSON is exactly `bytes` long: {"p":"xxx..."}.
Json arguments_of_size(std::size_t bytes, std::string_view unit = "x") {
  // The text around the value, {"p":""}, takes eight bytes, so a size of 300 needs 292 one-byte
  // units.
  std::string value;
  while (value.size() + 8 < bytes) value += unit;
  return Json{{"p", value}};
}

TEST(ToolCallLabels, ArgumentsAreCutAtTheLimitByCharacters) {
  struct Case {
    std::string what;
    Json arguments;
    std::size_t limit;
    std::string expected;
  };
  const std::string ascii(292, 'x');
  const Json at_limit = arguments_of_size(300);
  const Json over = arguments_of_size(301);
  // 150 two-byte characters: 308 bytes but 158 characters.
  std::string wide;
  // 150 characters of two bytes each, plus the eight bytes around them, give the 308 bytes.
  for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
  // Two separate rules show here. Text with more characters than the limit is cut to the limit
  // less three and given "...", so 301 characters become 297 plus the dots. The ellipsis is added
  // when the original has more bytes than the limit, so the wide text gains it without being cut.
  const std::vector<Case> cases = {
      {"exactly the limit", at_limit, 300, conversation::compact_json(at_limit)},
      {"one byte over", over, 300, conversation::compact_json(over).substr(0, 297) + "...\u2026"},
      {"long in bytes, short in characters", Json{{"p", wide}}, 300, conversation::compact_json(Json{{"p", wide}}) + "\u2026"},
      {"chain step limit", over, 200, conversation::compact_json(over).substr(0, 197) + "...\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arguments_text(call("1", "t", c.arguments), c.limit), c.expected) << c.what;
  }
  EXPECT_EQ(arguments_text(call("1", "t", std::nullopt), 300), "");
  // Confirms that the helper really produced a text at the limit, without which the first case
  // would prove nothing.
  EXPECT_EQ(conversation::compact_json(at_limit).size(), 300u);
}

TEST(ToolCallLabels, RequestTexts) {
  EXPECT_EQ(title_request_text(call("1", "developer__shell", Json{{"command", "ls"}})),
            "Tool: developer__shell\nArguments: {\"command\":\"ls\"}");
  EXPECT_EQ(title_request_text(call("1", "tree", std::nullopt)), "Tool: tree\nArguments: ");
  EXPECT_EQ(title_request_text(unparsed("1")), std::nullopt);

  // An unparsed call gives no step but the others are numbered on.
  EXPECT_EQ(chain_request_text({call("1", "a", Json{{"x", 1}}), unparsed("2"), call("3", "b", std::nullopt)}),
            "Tool call sequence:\nStep 1: a {\"x\":1}\nStep 2: b \n");
  // Only one usable call is left, and a single step does not make a chain.
  EXPECT_EQ(chain_request_text({call("1", "a", std::nullopt), unparsed("2")}), std::nullopt);
}

TEST(ToolCallLabels, StoredChainRecordNeedsATextAndACountAboveZero) {
  EXPECT_EQ(ToolChainSummary({"scanned", 3}).to_value(), (Json{{"summary", "scanned"}, {"count", 3}}));
  auto read = ToolChainSummary::from_value(Json{{"summary", "scanned"}, {"count", 3}});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->summary, "scanned");
  EXPECT_EQ(read->count, 3u);
  // In turn: a count of zero, a count given as text, a summary that is not text, a missing
  // summary, and a value that is not an object.
  for (const Json& bad : {Json{{"summary", "s"}, {"count", 0}}, Json{{"summary", "s"}, {"count", "3"}},
                          Json{{"summary", 1}, {"count", 3}}, Json{{"count", 3}}, Json("s")}) {
    EXPECT_FALSE(ToolChainSummary::from_value(bad)) << bad.dump();
  }
}

TEST(ToolCallLabels, ModelCallTrimsJoinsAndTriesOnceMore) {
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 2}};
  auto ask = [&](std::shared_ptr<provider_testing::ScriptedProvider> p) {
    return runtime.block_on(complete_label(p, provider::ModelConfig::for_model("m"), "s1", kToolCallTitlePrompt, "Tool: t"));
  };

  auto joined = std::make_shared<provider_testing::ScriptedProvider>();
  // The pieces are joined before trimming, so the space between them survives. Capitals and the
  // full stop stay, although the prompt asks for neither.
  joined->push_items({provider_testing::text_item("  Reading "), provider_testing::text_item("The Config. \n")});
  EXPECT_EQ(ask(joined), "Reading The Config.");
  ASSERT_EQ(joined->request_count(), 1u);
  const auto sent = joined->requests().front();
  EXPECT_EQ(
      sent.system,
      "Summarize this tool call in a short lowercase phrase (3-8 words). No punctuation. No quotes. Examples: reading "
      "project configuration, checking network connectivity, listing files in src directory");
  EXPECT_TRUE(sent.tools.empty());
  EXPECT_EQ(sent.config.thinking_effort(), provider::ThinkingEffort::Off);

  auto second = std::make_shared<provider_testing::ScriptedProvider>();
  second->push_error(provider::ProviderError::execution_error("down"));
  second->push_text("listing files");
  EXPECT_EQ(ask(second), "listing files");
  // One failed request and one successful one. The error itself is not passed on to the caller.
  EXPECT_EQ(second->request_count(), 2u);

  auto blank = std::make_shared<provider_testing::ScriptedProvider>();
  blank->push_text("  ");
  blank->push_text("");
  EXPECT_EQ(ask(blank), std::nullopt);
  // A blank reply counts as a failure and uses up the retry. Two requests and no label show that
  // there is no third attempt.
  EXPECT_EQ(blank->request_count(), 2u);
}

}  // namespace
}  // namespace tovan::acp::tool_call_labels
