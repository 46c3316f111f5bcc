/*
 * Pins the exact JSON that format_messages builds for chat requests, mostly by comparing whole
 * compact strings, so key order counts as much as values. Conversations come from the shared
 * message helpers, are formatted under a FormatOptions and, through conv, flattened into one array
 * string. The cases go from single content kinds and tool results to rules that span messages:
 * reasoning carried between assistant messages and split tool turns merged into one. The image
 * path test works on a real temporary file, because a path in user text is looked up on disk.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tovan/provider_testing/tool_messages.hpp"
#include "tovan/wire_formats/openai.hpp"

namespace tovan::wire_formats::openai {

using namespace tovan::provider;

namespace {

using namespace tovan::conversation;

using provider_testing::assistant;
using provider_testing::call;
using provider_testing::result;
using provider_testing::user;

// Moves every formatted message into one array, so a single string shows count, order and keys
// together. A dropped message shows up as "[]".
std::string conv(const std::vector<Message>& ms, FormatOptions o = {}) {
  Json arr = Json::array();
  for (auto& m : format_messages(ms, o)) arr.push_back(std::move(m));
  return compact(arr);
}

TEST(FormatMessages, ContentKinds) {
  EXPECT_EQ(conv({user().with_text("a").with_text("b")}), R"([{"role":"user","content":"a\nb"}])");
  // Empty text counts as no content, and a message with nothing left to send is dropped instead of
  // going out with an empty string.
  EXPECT_EQ(conv({user().with_text("")}), "[]");
  // Arguments travel as a JSON-encoded string, not as a nested object, and content is an explicit
  // null when there are only tool calls.
  EXPECT_EQ(conv({assistant().with_content(call("c1"))}),
            R"([{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"dev__shell","arguments":"{\"cmd\":\"ls\"}"}}],"content":null}])");
  // Default options have no vision support, so the image turns into a text note and content stays
  // a plain string.
  EXPECT_EQ(conv({user().with_content(ImageContent{"AAA", "image/png"})}),
            R"([{"role":"user","content":"[image omitted: model does not support vision]"}])");
  FormatOptions vision;
  vision.supports_vision = true;
  EXPECT_EQ(conv({user().with_text("see").with_content(ImageContent{"AAA", "image/png"})}, vision),
            R"([{"role":"user","content":[{"type":"text","text":"see"},{"type":"image_url","image_url":{"url":"data:image/png;base64,AAA"}}]}])");
  // The type is compared case-sensitively, so the upper-case spelling is refused, and the note
  // quotes it as given.
  EXPECT_EQ(conv({user().with_content(DocumentContent{"QQ", "APPLICATION/PDF", std::string("a.pdf")})}),
            R"([{"role":"user","content":"[document \"a.pdf\" (APPLICATION/PDF) not sent: only application/pdf documents can be sent to this provider]"}])");
  // Here the type is accepted but the role is not. Without a file name the note leaves out the
  // quoted part.
  EXPECT_EQ(conv({assistant().with_content(DocumentContent{"QQ", "application/pdf", std::nullopt})}),
            R"([{"role":"assistant","content":"[document (application/pdf) not sent: documents can only be sent in user messages]"}])");
  // The space in the tool name becomes an underscore. Metadata is merged into the call object:
  // "type" is overwritten in place and the new key "signature" goes to the end.
  EXPECT_EQ(conv({assistant().with_content(call("c1", "dev shell", Json::parse(R"({"type":"custom","signature":"s"})")))}),
            R"([{"role":"assistant","tool_calls":[{"id":"c1","type":"custom","function":{"name":"dev_shell","arguments":"{\"cmd\":\"ls\"}"},"signature":"s"}],"content":null}])");
  ToolRequest broken;
  broken.id = "c9";
  broken.tool_call = std::unexpected(ErrorData{kInvalidParams, "bad", std::nullopt});
  // A request that could not be parsed is still sent under its own id, with a fixed name and empty
  // arguments, so a later result for c9 has a call to refer to.
  EXPECT_EQ(conv({assistant().with_content(broken)}),
            R"([{"role":"assistant","tool_calls":[{"id":"c9","type":"function","function":{"name":"unparseable_tool_call","arguments":"{}"}}],"content":null}])");
}

TEST(FormatMessages, ToolResultsBecomeToolMessages) {
  // Pieces are joined with one space and the audio part contributes an empty piece, hence the two
  // spaces between a and b.
  EXPECT_EQ(conv({user().with_content(result("c1", {TextContent{"a"}, AudioContent{"x", "audio/wav"}, TextContent{"b"}}))}),
            R"([{"role":"tool","content":"a  b","tool_call_id":"c1"}])");
  const ErrorData bad{-32602, "bad input", Json(42)};
  const Message failed = user().with_text("t").with_content(tool_response_content("c1", std::unexpected(bad)));
  // The J delimiter is needed because the expected text contains a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(conv({failed}),
            R"J([{"role":"user","content":"t"},{"role":"tool","content":"The tool call returned the following error:\n-32602: bad input(42)","tool_call_id":"c1"}])J");
  FormatOptions vision;
  vision.supports_vision = true;
  // The tool message carries only text: one sentence per image, joined by a space. The images
  // follow as separate user messages in their original order.
  EXPECT_EQ(conv({user().with_content(result("c1", {ImageContent{"A", "image/png"}, ImageContent{"B", "image/jpeg"}}))}, vision),
            R"([{"role":"tool","content":"This tool result included an image that is uploaded in the next message. This tool result included an image that is uploaded in the next message.","tool_call_id":"c1"},)"
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,A"}}]},)"
            R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,B"}}]}])");
}

TEST(FormatMessages, ReasoningIsCarried) {
  auto think = [](std::string t) { return thinking_content(std::move(t), ""); };
  // A message holding only reasoning is not sent; its text waits for the next assistant message.
  EXPECT_EQ(conv({assistant().with_content(think("T")), assistant().with_text("x")}),
            R"([{"role":"assistant","content":"x","reasoning_content":"T"}])");
  EXPECT_EQ(conv({assistant().with_content(think("T")), assistant().with_text("x").with_content(think("U"))}),
            R"([{"role":"assistant","content":"x","reasoning_content":"TU"}])");
  // Carried text is not repeated when the message's own reasoning already starts with it: "T" and
  // "T2" give "T2", not "TT2".
  EXPECT_EQ(conv({assistant().with_content(think("T")), assistant().with_text("x").with_content(think("T2"))}),
            R"([{"role":"assistant","content":"x","reasoning_content":"T2"}])");
  // The overlap is also seen the other way round: "xT" already ends in "T", so nothing is
  // appended.
  EXPECT_EQ(conv({assistant().with_content(think("xT")), assistant().with_text("y").with_content(think("T"))}),
            R"([{"role":"assistant","content":"y","reasoning_content":"xT"}])");
  // Reasoning that was sent with one message is repeated on a following tool call message that has
  // none of its own.
  EXPECT_EQ(compact(format_messages({assistant().with_content(think("R")).with_text("a"), assistant().with_content(call("c1"))}, {})[1]["reasoning_content"]),
            R"("R")");
  // A user message in between ends the carrying, so the call at index 2 gets no reasoning.
  EXPECT_FALSE(format_messages({assistant().with_content(think("R")).with_text("a"), user().with_text("u"),
                                assistant().with_content(call("c1"))}, {})[2]
                   .contains("reasoning_content"));
  FormatOptions off;
  off.include_reasoning = false;
  EXPECT_EQ(conv({assistant().with_content(think("T")), assistant().with_text("x")}, off),
            R"([{"role":"assistant","content":"x"}])");
  // With no later assistant message to attach to, the reasoning is not sent at all.
  EXPECT_EQ(conv({assistant().with_content(think("T"))}), "[]");
  FormatOptions xml;
  xml.thinking_preservation_format = ThinkingPreservationFormat::ContentXml;
  // In this format the reasoning goes in front of the text, although it was added after it.
  EXPECT_EQ(conv({assistant().with_text("x").with_content(think("R"))}, xml),
            R"([{"role":"assistant","content":"<think>\nR\n</think>\n\nx"}])");
  EXPECT_EQ(conv({assistant().with_content(think("R")).with_content(call("c1"))}, xml),
            R"([{"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"dev__shell","arguments":"{\"cmd\":\"ls\"}"}}],"content":"<think>\nR\n</think>\n\n"}])");
}

TEST(FormatMessages, SplitToolTurnsAreJoined) {
  auto think = thinking_content("R", "");
  // Two call and result turns with identical reasoning are treated as one assistant message that
  // asked for both tools. Five messages become four: the joined calls, two results and the user
  // text.
  std::vector<Message> split = {
      assistant().with_content(think).with_content(call("c1")), user().with_content(result("c1", {TextContent{"1"}})),
      assistant().with_content(think).with_content(call("c2")), user().with_content(result("c2", {TextContent{"2"}})),
      user().with_text("next")};
  auto out = format_messages(split, {});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["tool_calls"].size(), 2u);
  EXPECT_EQ(out[1]["tool_call_id"], "c1");
  EXPECT_EQ(out[2]["tool_call_id"], "c2");
  EXPECT_EQ(out[3]["content"], "next");
  // Different reasoning is not joined.
  split[2] = assistant().with_content(thinking_content("S", "")).with_content(call("c2"));
  EXPECT_EQ(format_messages(split, {}).size(), 5u);
}

TEST(FormatMessages, ImagePathInUserText) {
  const std::string path = ::testing::TempDir() + "/pic.png";
  // Gone with the test, whatever its outcome.
  struct Removed {
    std::string path;
    // Also runs when the ASSERT below returns early from the test body.
    ~Removed() { std::remove(path.c_str()); }
  } removed{path};
  {
    // The inner block closes the stream, so the bytes are on disk before format_messages looks for
    // the file.
    std::ofstream f(path, std::ios::binary);
    // The eight PNG signature bytes plus "data" make twelve bytes, which encode to the sixteen
    // base64 characters expected below.
    f << std::string("\x89PNG\r\n\x1a\n", 8) << "data";
  }
  FormatOptions vision;
  vision.supports_vision = true;
  auto out = format_messages({user().with_text("look at " + path)}, vision);
  ASSERT_TRUE(out[0]["content"].is_array());
  EXPECT_EQ(out[0]["content"][1]["image_url"]["url"], "data:image/png;base64,iVBORw0KGgpkYXRh");
  EXPECT_TRUE(format_messages({user().with_text("look at " + path)}, {})[0]["content"].is_string());
  // A path that cannot be read is no error; the text is sent unchanged.
  EXPECT_TRUE(format_messages({user().with_text("look at /nope/x.png")}, vision)[0]["content"].is_string());
}

}  // namespace
}  // namespace tovan::wire_formats::openai
