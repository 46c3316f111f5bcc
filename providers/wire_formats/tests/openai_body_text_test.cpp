/*
 * Checks that a request body written straight from the messages has the same bytes as one built as
 * a JSON tree and then printed. The tree for the whole conversation is the reference; a second
 * tree made without messages, the head, is handed with the messages to body_text and body_source.
 * Every conversation is run with every variant of options, streamed and not. The same loop checks
 * the size limit that MessagesText states, and the mode in which neighbouring messages of one kind
 * are joined while writing.
 */
#include <gtest/gtest.h>

#include "tovan/conversation/conversation.hpp"
#include "tovan/provider_testing/tool_messages.hpp"
#include "tovan/wire_formats/openai_body_source.hpp"
#include "tovan/wire_formats/openai_body_text.hpp"

namespace tovan::wire_formats::openai {
namespace {

using namespace tovan::conversation;
using provider::ModelConfig;
using provider::ToolDefinition;
using provider_testing::assistant;
using provider_testing::call;
using provider_testing::result;
using provider_testing::user;

struct Case {
  const char* name;
  std::vector<Message> messages;
};

// The empty signature leaves only the reasoning text to make a difference.
MessageContent think(std::string text) { return thinking_content(std::move(text), ""); }

ResourceContents resource(std::string text) {
  return TextResourceContents{"file:///a.txt", std::string("text/plain"), std::move(text), std::nullopt};
}

// Conversations as the loop may hold them, repaired or not: what the request's copy used
// to be built from.
std::vector<Case> conversations() {
  // Carries a number as its data, so the failed result below has more to print than a code and a
  // message.
  const ErrorData bad{-32602, "bad input", Json(42)};
  std::vector<Case> cases;
  cases.push_back({"plain", {user().with_text("hi"), assistant().with_text("hello"), user().with_text("more")}});
  cases.push_back({"several texts and empty ones",
                   {user().with_text("a").with_text("").with_text("b"), assistant().with_text("x").with_text("y")}});
  // The length of 8 is given because a plain literal would end at the nul byte, and the text after
  // it would never be tested.
  cases.push_back({"escapes and unicode",
                   {user().with_text("quote \" back \\ tab\t nl\n ctl \x01 \x1f del \x7f é 漢 😀 /slash"),
                    assistant().with_text(std::string("nul \0 in", 8))}});
  // The bytes ff and fe never occur in UTF-8, and c3 and e2 82 begin characters that the text ends
  // before completing. Whatever the printed tree makes of them, the direct writer must make the
  // same, also at the very end of a text.
  cases.push_back({"invalid UTF-8", {user().with_text("bad \xff\xfe tail \xc3"), assistant().with_text("\xe2\x82")}});
  // One user message holds two results and a text, which the chat format keeps as separate
  // messages, so the writer has to split it and still place the commas as the tree does. The
  // results mix text with audio, an empty text and an embedded resource, and the second call has a
  // space in its name.
  cases.push_back({"tool calls and results",
                   {user().with_text("run it"),
                    assistant().with_text("sure").with_content(call("c1")).with_content(call("c2", "dev shell")),
                    user()
                        .with_content(result("c1", {TextContent{"out"}, AudioContent{"x", "audio/wav"}, TextContent{""}}))
                        .with_content(result("c2", {EmbeddedResource{resource("file text"), std::nullopt, std::nullopt}}))
                        .with_text("and then"),
                    assistant().with_text("done")}});
  // Holds an error in place of a name and arguments, and nothing answers it. The call c3 beside it
  // is well formed, but its result is an error, so both kinds of failure meet in one conversation.
  ToolRequest broken;
  broken.id = "c9";
  broken.tool_call = std::unexpected(ErrorData{kInvalidParams, "bad", std::nullopt});
  cases.push_back({"failed and unparseable calls",
                   {user().with_text("go"), assistant().with_content(broken).with_content(call("c3")),
                    user().with_content(tool_response_content("c3", std::unexpected(bad))), assistant().with_text("ok")}});
  // The metadata has a key "type", which a call in the chat format has as well, so both ways of
  // writing must settle the clash alike.
  cases.push_back({"call with metadata",
                   {user().with_text("go"),
                    assistant().with_content(call("c1", "dev__shell", Json::parse(R"({"type":"custom","sig":"s"})")))}});
  // Images come from the user, the assistant and a tool result, where a text stands between two of
  // them. The variants send them with vision on and off, so both the image form and what replaces
  // it are compared.
  cases.push_back({"images and documents",
                   {user().with_text("see").with_content(ImageContent{"AAA", "image/png"}),
                    user().with_content(ImageContent{"BBB", "image/jpeg"}),
                    assistant().with_content(ImageContent{"CCC", "image/png"}).with_text("an image"),
                    user().with_content(DocumentContent{"QQ", "application/pdf", std::string("a.pdf")}),
                    user().with_content(DocumentContent{"QQ", "text/csv", std::nullopt}),
                    assistant().with_content(DocumentContent{"QQ", "application/pdf", std::nullopt}),
                    assistant().with_content(call("c1")),
                    user().with_content(result("c1", {ImageContent{"I1", "image/png"}, TextContent{"t"},
                                                      ImageContent{"I2", "image/gif"}}))}});
  // Reasoning stands alone, before a text, after a text and at the very end, where no later
  // message is left that could take it.
  cases.push_back({"reasoning carried and held back",
                   {user().with_text("q"), assistant().with_content(think("T")), assistant().with_text("x"),
                    assistant().with_content(think("xT")), assistant().with_text("y").with_content(think("T")),
                    user().with_text("u"), assistant().with_content(think("R")).with_text("a"),
                    assistant().with_content(call("c1")), user().with_content(result("c1", {TextContent{"r"}})),
                    assistant().with_content(call("c2")), assistant().with_content(think("only"))}});
  // The reasoning R comes twice, parted by a tool result, and then changes to S, so equal and
  // different reasoning in neighbouring tool turns are both covered.
  cases.push_back({"split tool turns",
                   {user().with_text("q"), assistant().with_content(think("R")).with_content(call("c1")),
                    user().with_content(result("c1", {TextContent{"1"}, ImageContent{"P", "image/png"}})),
                    assistant().with_content(think("R")).with_content(call("c2")),
                    user().with_content(result("c2", {TextContent{"2"}})),
                    assistant().with_content(think("S")).with_content(call("c3")),
                    user().with_content(result("c3", {TextContent{"3"}})), user().with_text("next")}});
  // What the repair before a request would change, formatted as it stands.
  cases.push_back({"needing repair",
                   {assistant().with_text("leading  "), user().with_content(call("c7")).with_content(think("user thinks")),
                    user().with_content(result("orphan", {TextContent{"o"}})),
                    user().with_content(ToolConfirmationRequest{"c8", "dev__shell", Json::object(), std::nullopt}),
                    assistant().with_content(result("c1", {TextContent{"in assistant"}})),
                    assistant().with_content(RedactedThinkingContent{"opaque"}).with_text("  "),
                    assistant().with_text("trailing")}});
  // The flag marks this message, not the tags in its text. It follows a plain user message, so the
  // joining mode has to decide as merge_consecutive_messages does whether the two belong together.
  Message context = user().with_text("<turn-context>\nnow\n</turn-context>");
  context.metadata.turn_context = true;
  cases.push_back({"runs of one kind",
                   {user().with_text("q"), context, assistant().with_content(think("R")).with_text("x"),
                    assistant().with_content(think("R")).with_content(call("c1")).with_content(call("c2")),
                    user().with_content(result("c1", {TextContent{"1"}})),
                    user().with_content(result("c2", {TextContent{"2"}})), user().with_text("next"),
                    user().with_content(ImageContent{"IMG", "image/png"})}});
  // No messages at all, and below it messages with only empty text or lone reasoning: the writer
  // must get the list right when there is little or nothing to put between its brackets.
  cases.push_back({"empty", {}});
  cases.push_back({"nothing sent", {user().with_text(""), assistant().with_content(think("alone"))}});
  return cases;
}

// Options and model configuration vary together, since the first shape the messages and the second
// the keys around them.
struct Variant {
  const char* name;
  FormatOptions options;
  ModelConfig config;
};

std::vector<Variant> variants() {
  // Starts from the default options, so each variant spells out only what it changes.
  auto with = [](auto change) {
    FormatOptions o;
    change(o);
    return o;
  };
  ModelConfig plain = ModelConfig::for_model("gpt-4o");
  plain.temperature = 0.5f;
  plain.max_tokens = 100;
  ModelConfig params = plain;
  // Two of these keys clash with the body's own: temperature, which is also set to 0.5 above, and
  // messages, the very list that is written separately. Both ways must come to the same outcome.
  params.request_params = Json::parse(R"({"temperature":1,"user":"u1","messages":"ignored"})");
  return {
      {"defaults", {}, plain},
      {"vision", with([](FormatOptions& o) { o.supports_vision = true; }), params},
      {"image named in text",
       with([](FormatOptions& o) {
         o.supports_vision = true;
         // Replaces reading a file: a text that contains "see" yields an image, any other yields
         // none. Among the conversations only "images and documents" has such a text, so the rest
         // also show that nothing changes without a match.
         o.load_image = [](std::string_view text) -> std::optional<ImageContent> {
           if (text.find("see") == std::string_view::npos) return std::nullopt;
           return ImageContent{"LOADED", "image/png"};
         };
       }),
       plain},
      {"no reasoning", with([](FormatOptions& o) { o.include_reasoning = false; }), plain},
      {"reasoning in think tags",
       with([](FormatOptions& o) { o.thinking_preservation_format = ThinkingPreservationFormat::ContentXml; }),
       ModelConfig::for_model("o3-high")},
      {"reasoning before content",
       with([](FormatOptions& o) {
         o.supports_vision = true;
         o.thinking_preservation_format = ThinkingPreservationFormat::ContentPrepend;
       }),
       plain},
      {"reasoning as its own key",
       with([](FormatOptions& o) { o.thinking_preservation_format = ThinkingPreservationFormat::ReasoningContent; }),
       plain},
  };
}

TEST(BodyText, SameBytesAsTheBuiltBody) {
  const ToolDefinition shell{"dev__shell", "Run", Json::parse(R"({"properties":{"cmd":{"type":"string"}}})")};
  for (const auto& v : variants()) {
    for (const auto& c : conversations()) {
      for (const bool stream : {false, true}) {
        SCOPED_TRACE(std::string(v.name) + " / " + c.name + (stream ? " / streamed" : ""));
        // The two calls must agree in everything but the messages; any other difference would show
        // up as a mismatch that the writer did not cause.
        auto built = create_request(v.config, "sys \"prompt\"", c.messages, {shell}, stream, v.options);
        auto head = create_request(v.config, "sys \"prompt\"", {}, {shell}, stream, v.options);
        ASSERT_TRUE(built && head);
        // Copied first, because body_text is given the head by move and body_source needs one of
        // its own.
        Json source_head = *head;
        const std::string text = body_text(std::move(*head), c.messages, v.options);
        EXPECT_EQ(text, provider::compact(*built));
        // The same bytes read as they are sent.
        const auto source = body_source(std::move(source_head), c.messages, v.options);
        // The buffer has one byte more than the stated size. If the source says 100 and holds
        // more, the read returns 101 and the comparison fails, where an exact buffer would hide
        // the surplus. Since the whole body fits, a single read has to deliver it.
        std::string sent(source->size() + 1, '\0');
        sent.resize(source->open()->read(sent.data(), sent.size()));
        EXPECT_EQ(sent, text);
        const MessagesText messages(c.messages, v.options);
        std::string items;
        messages.append_to(items);
        // The bound may be too high but not too low: it has to cover every byte that append_to
        // writes.
        EXPECT_GE(messages.bound(), items.size());
        // Each run of one kind taken as one message: the body of the merged messages.
        auto merged = create_request(v.config, "sys \"prompt\"", merge_consecutive_messages(c.messages, false).messages,
                                     {shell}, stream, v.options);
        // The first head was moved away above, so the joining mode needs a fresh one.
        auto joined_head = create_request(v.config, "sys \"prompt\"", {}, {shell}, stream, v.options);
        ASSERT_TRUE(merged && joined_head);
        // The final true makes body_text join the messages by itself, from the same unmerged list
        // as before, while the reference was merged before it was built.
        EXPECT_EQ(body_text(std::move(*joined_head), c.messages, v.options, true), provider::compact(*merged));
      }
    }
  }
}

}  // namespace
}  // namespace tovan::wire_formats::openai
