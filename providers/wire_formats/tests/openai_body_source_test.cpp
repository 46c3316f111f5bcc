#include <gtest/gtest.h>

#include "tovan/conversation/conversation.hpp"
#include "tovan/provider_testing/tool_messages.hpp"
#include "tovan/wire_formats/openai_body_source.hpp"
#include "tovan/wire_formats/openai_body_text.hpp"

namespace tovan::wire_formats::openai {
namespace {

using namespace tovan::conversation;
using provider::ModelConfig;
using provider_testing::assistant;
using provider_testing::call;
using provider_testing::result;
using provider_testing::user;

// The body as a transfer reads it, `room` bytes at a time; every short read but the last
// is a fault, and so is a length that is not the source's size. The size is asked for
// first, as a transfer asks, so that it is counted rather than learnt from a read.
std::string read_in(const provider::BodySource& source, std::size_t room) {
  const std::size_t size = source.size();
  auto cursor = source.open();
  std::string out;
  std::string buffer(room, '\0');
  for (;;) {
    const std::size_t n = cursor->read(buffer.data(), room);
    out.append(buffer, 0, n);
    if (n < room) break;
  }
  EXPECT_EQ(cursor->read(buffer.data(), room), 0u);
  EXPECT_EQ(out.size(), size);
  EXPECT_EQ(source.size(), size);
  return out;
}

// A text long enough to be read in stretches: `unit` repeated past the longest string
// written at once, after a lead of `offset` letters, so its bytes fall on every side of a
// stretch's edge.
std::string long_text(std::string_view unit, std::size_t offset) {
  std::string text(offset, 'a');
  while (text.size() <= provider::PiecedJson::kInline + 100) text += unit;
  return text;
}

TEST(BodySource, LongTextsReadInStretchesGiveTheBuiltBody) {
  const std::vector<std::pair<const char*, std::string>> units = {
      {"escapes", "quote \" back \\ tab\t nl\n ctl \x01\x1f del \x7f /"},
      {"multi-byte characters", "\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80 "},
      {"no ASCII at all", "\xe6\xbc\xa2\xf0\x9f\x98\x80\xc3\xa9"},
      {"a sequence cut by ASCII", "x\xe2\x82y\xc3 "},
      {"stray continuation bytes", "\x80\x80\xbf\x80 \x80"},
      {"bytes never in UTF-8", "\xff\xfe\xc0\xaf\xed\xa0\x80 ."},
      {"a sequence cut by another", "\xe2\x82\xe2\x82\xac\xf0\x9f\xc3\xa9"},
      {"only continuation bytes", "\x80"},
  };
  const ModelConfig config = ModelConfig::for_model("gpt-4o");
  FormatOptions prepend;
  prepend.thinking_preservation_format = ThinkingPreservationFormat::ContentPrepend;
  for (const auto& [name, unit] : units) {
    for (const std::size_t offset : {0, 1, 3}) {
      const std::string text = long_text(unit, offset);
      // A text that ends inside a sequence, a user message of two texts, a tool result of
      // several, and reasoning placed before the content.
      const std::vector<Message> messages = {
          user().with_text(text + "\xe2\x82").with_text(text),
          assistant().with_text(unit),
          user().with_text(unit + "\xf0\x9f").with_text(unit),
          assistant().with_content(thinking_content(text, "")).with_text(text).with_content(call("c1")),
          user().with_content(result("c1", {TextContent{text}, TextContent{"short"}, TextContent{text}})),
      };
      for (const auto& options : {FormatOptions{}, prepend}) {
        auto built = create_request(config, "sys", messages, {}, true, options);
        ASSERT_TRUE(built);
        const std::string expected = provider::compact(*built);
        for (const std::size_t stretch : {1, 3, 64, 65536}) {
          SCOPED_TRACE(std::string(name) + " at " + std::to_string(offset) + ", stretch " + std::to_string(stretch));
          auto head = create_request(config, "sys", {}, {}, true, options);
          ASSERT_TRUE(head);
          const auto source = body_source(std::move(*head), messages, options, false, stretch);
          EXPECT_EQ(read_in(*source, 7), expected);
          // A second cursor reads the same bytes from the start.
          EXPECT_EQ(read_in(*source, 65536), expected);
        }
      }
    }
  }
}

TEST(BodySource, TheListAroundTheMessages) {
  const ModelConfig config = ModelConfig::for_model("gpt-4o");
  const std::string text = long_text("line\n", 0);
  const std::vector<std::vector<Message>> histories = {
      {}, {user().with_text("")}, {user().with_text(text)}, {user().with_text("a"), assistant().with_text(text)}};
  for (const auto& messages : histories) {
    // With and without the system prompt that opens the list.
    for (const char* system : {"", "sys"}) {
      SCOPED_TRACE(std::to_string(messages.size()) + " messages, system '" + system + "'");
      auto built = create_request(config, system, messages, {}, false, {});
      auto head = create_request(config, system, {}, {}, false, {});
      ASSERT_TRUE(built && head);
      Json first = *head;
      Json second = *head;
      EXPECT_EQ(read_in(*body_source(std::move(first), messages, {}), 3), provider::compact(*built));
      EXPECT_EQ(read_in(*body_source(std::move(second), messages, {}), 1), body_text(std::move(*head), messages, {}));
    }
  }
}

}  // namespace
}  // namespace tovan::wire_formats::openai
