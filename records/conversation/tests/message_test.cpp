/*
 * Checks how messages are built, cleaned and taken apart again. Text goes through NFC composition
 * and loses its Unicode tag characters, and this is tested on bare strings, through the message
 * builders and over a whole tool result with base64 blobs. Further tests turn MCP content into
 * message content and look up ids and tool names in it. The tests share no state: each builds its
 * own values and compares them with spelled-out results, with UTF-8 written as byte escapes so
 * that composed and decomposed forms stay distinct in the source.
 */
#include "tovan/conversation/message.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "tovan/base/base64.hpp"
#include "tovan/conversation/sanitize.hpp"

namespace tovan::conversation {
namespace {

TEST(MessageTest, BuildersGiveDefaultsAndAppendInOrder) {
  Message m = Message::user().with_text("a").with_content(ImageContent{"AAAA", "image/png", {}, {}}).with_text("b");
  EXPECT_FALSE(m.id);
  EXPECT_EQ(m.role, Role::User);
  // The clock may tick between the build and this second reading, so a difference of up to two
  // seconds passes.
  EXPECT_NEAR(static_cast<double>(m.created), static_cast<double>(now_seconds()), 2.0);
  EXPECT_EQ(m.metadata, MessageMetadata{});
  EXPECT_TRUE(m.metadata.user_visible && m.metadata.agent_visible);
  // The image between the two texts adds neither text nor an extra newline: the join runs over the
  // text items.
  EXPECT_EQ(m.as_concat_text(), "a\nb");
  EXPECT_EQ(Message::assistant().role, Role::Assistant);
  EXPECT_EQ(Message::user().as_concat_text(), "");
}

TEST(MessageTest, WithTextCleansTheTextButTextContentKeepsItAsGiven) {
  const std::string raw = "cafe\xCC\x81 x\xF3\xA0\x80\x81y";  // e + combining acute, then U+E0001
  // The bytes 65 CC 81 compose to C3 A9, and the tag character F3 A0 80 81 between x and y
  // disappears.
  EXPECT_EQ(Message::user().with_text(raw).as_concat_text(), "caf\xC3\xA9 xy");
  // An empty text still adds an item; the builder does not skip it.
  EXPECT_EQ(Message::user().with_text("").content, std::vector<MessageContent>{text_content("")});
  EXPECT_EQ(std::get<TextContent>(text_content(raw)).text, raw);
  // A character cut between two pieces keeps its bytes for the piece that completes it.
  EXPECT_EQ(Message::user().with_text("na\xC3").with_text("\xAFve\xF3\xA0\x80\x81").as_concat_text(), "na\xC3\n\xAFve");
}

TEST(MessageTest, GeneratedIdsAreUuidV4AndEnsureIdKeepsExisting) {
  Message m = Message::user().with_generated_id();
  ASSERT_TRUE(m.id);
  // 40 is the four characters of "msg_" plus the 36 of a hyphenated UUID.
  EXPECT_EQ(m.id->size(), 40u);
  EXPECT_TRUE(std::regex_match(*m.id, std::regex("msg_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *m.id;
  EXPECT_NE(*m.id, *Message::user().with_generated_id().id);
  // An id counts as present even when it is the empty string, so ensure_id tests for a value and
  // not for length.
  EXPECT_EQ(*Message::user().with_id("").ensure_id().id, "");
  EXPECT_TRUE(Message::user().ensure_id().id);
}

TEST(SanitizeTest, NormalisesToNfcAndRemovesTagCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"e\xCC\x81", "\xC3\xA9"},                              // e + combining acute -> U+00E9
      {"\xE1\x84\x80\xE1\x85\xA1", "\xEA\xB0\x80"},           // Hangul jamo -> U+AC00
      {"\xF3\xA0\x81\x81\xF3\xA0\x81\x82", ""},               // U+E0041 U+E0042
      {"a\xF3\xA0\x81\xBF" "b", "ab"},                        // U+E007F removed
      {"a\xF3\xA0\x82\x80" "b", "a\xF3\xA0\x82\x80" "b"},     // U+E0080 kept
      {"plain ascii", "plain ascii"},
      // Bytes that are no UTF-8 are neither replaced nor dropped; the text around them is cleaned.
      {"e\xCC\x81\xFF" "e\xCC\x81", "\xC3\xA9\xFF\xC3\xA9"},
      {"\xE2\x82" "\xF3\xA0\x81\x81x", "\xE2\x82x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_unicode_text(c.in), c.out) << c.in;
    // Given up, the text is cleaned the same.
    EXPECT_EQ(sanitize_taken_text(c.in), c.out) << c.in;
    // The padding makes the string too long for the small-string buffer, so the function that
    // takes it over works on heap memory.
    std::string stripped = c.in + std::string(1000, 'y');
    // The expected value is built from c.in and not from the moved string, so the order in which
    // the two arguments are evaluated does not matter.
    EXPECT_EQ(strip_taken_tags(std::move(stripped)), strip_unicode_tags(c.in + std::string(1000, 'y'))) << c.in;
  }
  // Stripping removes tag characters without composing: the e and its combining accent stay two
  // code points here, unlike in sanitize_unicode_text.
  EXPECT_EQ(strip_unicode_tags("e\xCC\x81\xF3\xA0\x81\x81"), "e\xCC\x81");
  // A clean text given up is not copied: a prompt of many megabytes moves into its message.
  for (const std::string clean : {"plain ascii", "caf\xC3\xA9", "\xEA\xB0\x80", "a\xFF"}) {
    // A short string lives inside its own object and would change address on a move; a thousand
    // extra characters force a heap buffer whose address can be followed.
    std::string given = clean + std::string(1000, 'x');
    // Read before the move. Finding the same address in the message at the end shows that the
    // allocation itself was handed on.
    const char* held = given.data();
    const Message m = Message::user().with_text(std::move(given));
    EXPECT_EQ(m.content, std::vector<MessageContent>{text_content(clean + std::string(1000, 'x'))}) << clean;
    EXPECT_EQ(std::get<TextContent>(m.content.at(0)).text.data(), held) << clean;
  }
}

TEST(SanitizeTest, ResourceToText) {
  auto blob = [](std::string data, std::optional<std::string> mime) {
    return EmbeddedResource{BlobResourceContents{"u", std::move(mime), std::move(data), {}}, {}, {}};
  };
  // These bytes are not UTF-8, so a placeholder stands in for them. It counts decoded bytes, 3
  // here, not base64 characters, and a missing MIME type becomes application/octet-stream.
  EXPECT_EQ(resource_to_text(blob(base64_encode(std::string("\xFF\xFE\xFD")), std::nullopt)),
            "[Binary content (application/octet-stream) - 3 bytes]");
  EXPECT_EQ(resource_to_text(blob(base64_encode(std::string("\xFF")), "image/x")), "[Binary content (image/x) - 1 bytes]");
  // A blob that decodes to valid UTF-8 is returned as text, without its tag character.
  EXPECT_EQ(resource_to_text(blob(base64_encode("hi\xF3\xA0\x81\x81"), std::nullopt)), "hi");
  // Data that does not decode as base64 is itself taken as the text, and is cleaned too.
  EXPECT_EQ(resource_to_text(blob("not base64!\xF3\xA0\x81\x81", std::nullopt)), "not base64!");
  EmbeddedResource text{TextResourceContents{"u", {}, "x\xF3\xA0\x81\x81", {}}, {}, {}};
  EXPECT_EQ(resource_to_text(text), "x");
}

TEST(SanitizeTest, ContentTextCleansTextsAndRewritesOnlyChangedBlobs) {
  const std::string tag = "\xF3\xA0\x81\x81";
  const std::string clean_blob = base64_encode("clean");
  const std::string binary_blob = base64_encode(std::string("\xFF\xFE"));
  // The order of the items matters, since the checks below address them by index: 0 and 1 are
  // plain texts, 2 to 5 are blobs that each take another path, and 6 is an image.
  CallToolResult r;
  r.content.push_back(TextContent{"a" + tag, {}, {}});
  r.content.push_back(EmbeddedResource{TextResourceContents{"u", {}, "b" + tag, {}}, {}, {}});
  r.content.push_back(EmbeddedResource{BlobResourceContents{"u", {}, base64_encode("c" + tag), {}}, {}, {}});
  r.content.push_back(EmbeddedResource{BlobResourceContents{"u", {}, clean_blob, {}}, {}, {}});
  r.content.push_back(EmbeddedResource{BlobResourceContents{"u", {}, binary_blob, {}}, {}, {}});
  r.content.push_back(EmbeddedResource{BlobResourceContents{"u", {}, "!!" + tag, {}}, {}, {}});
  r.content.push_back(ImageContent{"x" + tag, "image/png", {}, {}});
  ToolResult<CallToolResult> result = sanitized_content_text(r);
  ASSERT_TRUE(result);
  auto blob_of = [&](size_t i) {
    return std::get<BlobResourceContents>(std::get<EmbeddedResource>(result->content[i]).resource).blob;
  };
  EXPECT_EQ(std::get<TextContent>(result->content[0]).text, "a");
  EXPECT_EQ(std::get<TextResourceContents>(std::get<EmbeddedResource>(result->content[1]).resource).text, "b");
  // The blob is decoded, cleaned and encoded again.
  EXPECT_EQ(blob_of(2), base64_encode("c"));
  EXPECT_EQ(blob_of(3), clean_blob);
  // FF FE is not UTF-8, so there is no text to clean and the blob keeps its bytes.
  EXPECT_EQ(blob_of(4), binary_blob);
  // "!!" is not base64, so the raw string is cleaned in place of decoded bytes and is not encoded
  // afterwards.
  EXPECT_EQ(blob_of(5), "!!");
  // Image data is passed through even when it holds tag bytes.
  EXPECT_EQ(std::get<ImageContent>(result->content[6]).data, "x" + tag);

  // A failed result has no content list; there the cleaning applies to the error's message.
  ToolResult<CallToolResult> error = std::unexpected(ErrorData{1, "bad" + tag, {}});
  sanitize_content_text(error);
  EXPECT_EQ(error.error().message, "bad");
}

TEST(MessageTest, FromPromptMessageAndMcpContent) {
  Annotations ann{std::vector<Role>{Role::User}, {}, {}};
  PromptMessage text{Role::Assistant, TextContent{"e\xCC\x81", Json{{"k", 1}}, ann}};
  Message m = message_from_prompt_message(text);
  EXPECT_EQ(m.role, Role::Assistant);
  ASSERT_EQ(m.content.size(), 1u);
  // Building a message from a prompt composes the text to NFC but carries the metadata and
  // annotations over unchanged.
  EXPECT_EQ(std::get<TextContent>(m.content[0]), (TextContent{"\xC3\xA9", Json{{"k", 1}}, ann}));
  // The bare content conversion leaves the text decomposed, so a caller who needs clean text has
  // to clean it separately.
  EXPECT_EQ(std::get<TextContent>(content_from_mcp(text.content)).text, "e\xCC\x81");

  // The replacement text for audio does not inherit the annotations of the item it replaces.
  EXPECT_EQ(std::get<TextContent>(content_from_mcp(AudioContent{"d", "audio/wav", {}, ann})),
            (TextContent{"[Audio content: not supported]", {}, {}}));
  EXPECT_EQ(std::get<TextContent>(content_from_mcp(ResourceLink{"u", "n"})).text, "[Resource link]");
  EXPECT_EQ(std::get<TextContent>(content_from_mcp(EmbeddedResource{TextResourceContents{"u", {}, "body", {}}, {}, {}})).text,
            "body");
  EXPECT_TRUE(std::holds_alternative<ImageContent>(content_from_mcp(ImageContent{"d", "image/png", {}, {}})));
}

TEST(MessageTest, ExtensionAndToolName) {
  auto request = [](std::string name, std::optional<Json> meta) {
    return ToolRequest{"id", CallToolRequestParams{{}, std::move(name), {}, {}, {}}, {}, std::move(meta)};
  };
  // Without metadata the name splits at its first "__", so a__b__c gives a and b__c. With "a__b"
  // in the metadata, that longer prefix is removed and c remains. If the metadata names an
  // extension that is not a prefix, as with "zz", the tool still comes from the first split while
  // the extension is taken from the metadata. A value that is not a string is ignored.
  struct Case {
    ToolRequest request;
    std::string tool;
    std::optional<std::string> extension;
  } cases[] = {
      {request("a__b__c", {}), "b__c", "a"},
      {request("a__b__c", Json{{"tovan_extension", "a__b"}}), "c", "a__b"},
      {request("a__b__c", Json{{"tovan_extension", "zz"}}), "b__c", "zz"},
      {request("plain", {}), "plain", std::nullopt},
      {request("plain", Json{{"tovan_extension", 5}}), "plain", std::nullopt},
  };
  for (const auto& c : cases) {
    auto names = c.request.extension_and_tool_name();
    ASSERT_TRUE(names);
    EXPECT_EQ(names->tool, c.tool);
    // Converts to an owning string so that both sides of the comparison have the same optional
    // type.
    EXPECT_EQ(names->extension ? std::optional<std::string>(std::string(*names->extension)) : std::nullopt, c.extension);
  }
  // A request whose call failed to parse holds an error and no name, so there is nothing to split.
  ToolRequest error{"id", std::unexpected(ErrorData{-1, "x", {}}), {}, {}};
  EXPECT_FALSE(error.extension_and_tool_name());
}

TEST(MessageTest, ToolIdSets) {
  std::vector<MessageContent> content{tool_request_content("a", CallToolRequestParams{{}, "t", {}, {}, {}}),
                                      tool_response_content("b", CallToolResult{}), text_content("x"),
                                      tool_request_content("c", std::unexpected(ErrorData{}))};
  // The failed request "c" is counted as well, because the id belongs to the request and not to
  // its call. The sets hold views, so the content list has to outlive them.
  EXPECT_EQ(tool_request_ids(content), (std::unordered_set<std::string_view>{"a", "c"}));
  EXPECT_EQ(tool_response_ids(content), (std::unordered_set<std::string_view>{"b"}));
}

}  // namespace
}  // namespace tovan::conversation
