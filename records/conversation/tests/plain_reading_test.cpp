/*
 * Holds the fast, direct reader of content lists and metadata against the strict reader. Each
 * table row gives a JSON text and whether the direct reader should take it; where it does, both
 * results must be equal as values and as JSON text written back. Where it declines, callers are
 * expected to fall back on the strict reader, so declining is not a verdict on the text. The
 * in-place variant reads from a mutable buffer and may hand that buffer's memory to a long text,
 * which is checked by comparing addresses.
 */
#include <gtest/gtest.h>

#include "tovan/conversation/message_decoding.hpp"
#include "tovan/conversation/message_encoding.hpp"
#include "tovan/conversation/plain_reading.hpp"

namespace tovan::conversation {
namespace {

// A call whose arguments hold `depth` containers one in another, the arguments included.
std::string nested_arguments(int depth) {
  // The arguments object is itself one level, so the arrays make up the rest: a depth of 3 gives
  // {"a":[[]]}. Four more containers enclose the arguments, so a depth of 123 makes 127 levels in
  // all and 124 makes 128.
  const auto inner = static_cast<std::size_t>(depth - 1);
  return R"([{"type":"toolRequest","id":"c","toolCall":{"status":"success","value":{"name":"t","arguments":{"a":)" +
         std::string(inner, '[') + std::string(inner, ']') + "}}}}]";
}

// Whether the direct reader takes each text, and that whatever it takes reads as the strict
// reader reads it, to the bytes written back; what the strict reader refuses it never takes.
TEST(PlainReading, ContentListsReadAsTheStrictReaderReadsThem) {
  struct Case {
    std::string text;
    // False means that the direct reader hands the text back. It covers both broken JSON and
    // shapes that it merely leaves alone.
    bool plain;
  } cases[] = {
      {"[]", true},
      {R"( [ { "type" : "text" , "text" : "a\nb \"q\" \\ \/ \u00e9 \ud83d\ude00 \u0000 \t" } ] )", true},
      {R"([{"text":"tag last","type":"text"},{"type":"text","text":""}])", true},
      {R"([{"type":"text","text":"caf\u00e9 é 日本"}])", true},
      {R"([{"type":"toolRequest","id":"c1","toolCall":{"status":"success","value":{"name":"dev__shell",)"
       R"("arguments":{"command":"ls","n":1,"f":1.0,"big":18446744073709551616,"k":2,"k":3,"o":{"a":[true,null]}}}}}])",
       true},
      {R"([{"type":"toolRequest","id":"c","toolCall":{"value":{"arguments":{},"name":"t"},"status":"success"},)"
       R"("metadata":{"x":1},"_meta":[1,"two"]}])",
       true},
      {R"([{"type":"toolRequest","id":"c","toolCall":{"status":"success","value":{"name":"t"}}}])", true},
      {R"([{"type":"toolResponse","id":"c1","toolResult":{"status":"success","value":{"content":)"
       R"([{"type":"text","text":"out\nline"},{"type":"text","text":"x","_meta":{"m":1}}],"isError":false}}}])",
       true},
      // Tag characters in a tool's output are cleaned as the strict reader cleans them.
      {"[{\"type\":\"toolResponse\",\"id\":\"c\",\"toolResult\":{\"status\":\"success\",\"value\":{\"resultType\":"
       "\"complete\",\"content\":[{\"type\":\"text\",\"text\":\"a\xF3\xA0\x81\x81z\"}]}},\"metadata\":{}}]",
       true},
      {R"([{"type":"toolResponse","id":"c","toolResult":{"status":"success","value":{"isError":true}}}])", true},
      // Texts read eight bytes at a time: what ends a run at each place in a word.
      {R"([{"type":"text","text":"0123456789abc\"def0123456789\\0123456789abcdef"}])", true},
      {"[{\"type\":\"text\",\"text\":\"0123456789\xC3\xA9" "0123456789abcdef\xE6\x97\xA5\"}]", true},
      {"[{\"type\":\"toolResponse\",\"id\":\"c\",\"toolResult\":{\"status\":\"success\",\"value\":{\"content\":"
       "[{\"type\":\"text\",\"text\":\"0123456789abcde\xCC\x81 decomposed\"}]}}}]",
       true},
      // The deepest the strict reader opens, and one more.
      {nested_arguments(123), true},
      // Left to the strict reader: shapes it reads otherwise or refuses.
      {nested_arguments(124), false},
      {R"([{"type":"text","text":"a","extra":1}])", false},
      {R"([{"type":"text","text":"a","text":"b"}])", false},
      {R"([{"type":"text","text":"a","_meta":null}])", false},
      {R"([{"type":"text","text":"a","annotations":{"priority":1}}])", false},
      {R"([{"type":"thinking","thinking":"t","signature":"s"}])", false},
      {R"([["text","hi",null]])", false},
      {R"([{"type":"text","text":null}])", false},
      {R"([{"type":"text"}])", false},
      {R"([{"type":"toolRequest","id":"c","toolCall":{"status":"error","error":"-32603: boom"}}])", false},
      {R"([{"type":"toolRequest","id":"c","toolCall":{"status":"pending","value":{"name":"t"}}}])", false},
      {R"([{"type":"toolRequest","id":"c","toolCall":{"status":"success","value":{"name":"t","arguments":[1]}}}])",
       false},
      {R"([{"type":"toolRequest","id":"c","toolCall":{"status":"success","value":{"name":"t","arguments":{"a":}}}}])",
       false},
      {R"([{"type":"toolRequest","id":"c","toolCall":{"status":"success","value":{"name":"t"}},"_meta":null}])",
       false},
      {R"([{"type":"toolResponse","id":"c","toolResult":{"status":"success","value":{"resultType":"partial",)"
       R"("content":[]}}}])",
       false},
      {R"([{"type":"toolResponse","id":"c","toolResult":{"status":"success","value":[]}}])", false},
      {R"([{"type":"toolResponse","id":"c","toolResult":{"status":"success","value":{}}}])", false},
      {R"([{"type":"text","text":"\ud83d"}])", false},
      {R"([{"type":"text","text":"\x"}])", false},
      {"[{\"type\":\"text\",\"text\":\"a\x01\"}]", false},
      {"[{\"type\":\"text\",\"text\":\"\xC3\x28\"}]", false},
      {"[{\"type\":\"text\",\"text\":\"\xED\xA0\x80\"}]", false},
      {"[{\"type\":\"text\",\"text\":\"0123456789abcdef\xC3\x28" "0123456789\"}]", false},
      {"[{\"type\":\"text\",\"text\":\"0123456789abcdefg\x1F" "0123456789\"}]", false},
      {"[{\"type\":\"text\",\"text\":\"0123456789abcdefg\\q0123456789\"}]", false},
      {R"([{"type":"text","text":"0123456789abcdef0123456789)", false},
      {R"([{"type":"text","text":"a"},])", false},
      {R"([{"type":"text","text":"a"}] x)", false},
      {R"([{"type":"text","text":"a"})", false},
      {"\xEF\xBB\xBF[]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plain = read_plain_content_list(c.text);
    const auto strict = json::from_text_with(c.text, read_content_list);
    EXPECT_EQ(plain.has_value(), c.plain);
    // Short texts read in place as they read from a view.
    std::string buffer = c.text;
    // Reads from a separate copy, because decoding in place may overwrite the source and c.text is
    // still needed below.
    const auto in_place = read_plain_content_list_in_place(buffer);
    EXPECT_EQ(in_place.has_value(), c.plain);
    // For a declined text nothing is asked of the strict reader, which may accept it or refuse it.
    if (!plain) continue;
    // Stops the test if the direct reader took something the strict one refuses; the result could
    // not be read below.
    ASSERT_TRUE(strict.has_value()) << strict.error().text();
    EXPECT_EQ(*plain, *strict);
    // The written text is compared as well as the value, so differences in key order or number
    // form, such as 1.0 against 1, show up too.
    EXPECT_EQ(content_list_to_json_text(*plain), content_list_to_json_text(*strict));
    if (in_place) EXPECT_EQ(*in_place, *plain);
    // The public entry point gives the same list.
    const auto read = parse_content_list(c.text);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(content_list_to_json_text(*read), content_list_to_json_text(*strict));
  }
}

// A text item of `body` (JSON string source, escapes as written) repeated to at least
// `bytes` bytes of source.
std::string long_source(std::string_view body, std::size_t bytes) {
  // Whole copies of the body are appended, so no escape or multi-byte character is cut at the end
  // and the result may run past the requested size. The body must not be empty, or the loop would
  // not end.
  std::string out;
  while (out.size() < bytes) out += body;
  return out;
}

// The source goes between the quotes unescaped, which lets the tests pass in broken escapes and
// raw control bytes.
std::string text_item(std::string_view source) { return R"({"type":"text","text":")" + std::string(source) + "\"}"; }

// The first message text of 64 KiB of source or more is decoded over its own source and
// keeps the given buffer; the lists read as the view reader reads them, refusals included.
TEST(PlainReading, ALongTextReadInPlaceKeepsTheBufferAndReadsAsFromAView) {
  // The threshold counts bytes of JSON source, not decoded text. The first case below stays one
  // byte under it and must not keep the buffer; the second meets it exactly.
  constexpr std::size_t kLong = 64 * 1024;
  const std::string plain_long(kLong, 'a');
  // Escapes make the decoded text shorter than its source, so the bytes have to be moved down
  // while they are read.
  const std::string escaped = long_source(R"(line\n \"q\" \\\/ tab\t)", kLong);
  // Mixes characters of two, three and four bytes, so they fall at changing places within an
  // eight-byte word.
  const std::string wide = long_source("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", kLong);
  // Placed after a long text to check that reading goes on correctly once the source before it has
  // been overwritten.
  const std::string call =
      R"({"type":"toolRequest","id":"c","toolCall":{"status":"success","value":{"name":"t","arguments":{}}}})";
  // At most one item can keep the buffer, and it has to be a message text of its own: with two
  // long texts the first takes it, and a long text inside a tool result does not.
  struct Case {
    std::string text;
    std::optional<std::size_t> taken;  // the item that keeps the buffer, when the list reads
  } cases[] = {
      {"[" + text_item(std::string(kLong - 1, 'a')) + "]", std::nullopt},
      {"[" + text_item(plain_long) + "]", 0},
      {"[" + text_item(R"(\ud83d\ude00\"\\)" + escaped + R"(\u00e9\u0000\n)") + "]", 0},
      {"[" + text_item(wide + "\xC3\xA9") + "]", 0},
      {"[" + text_item("hi") + "," + text_item(escaped) + "," + call + "]", 1},
      {"[" + text_item(escaped) + "," + text_item(plain_long) + "]", 0},
      {R"( [ { "text" : ")" + escaped + R"(" , "type" : "text" } ] )", 0},
      {R"([{"type":"toolResponse","id":"c","toolResult":{"status":"success","value":{"content":[)" +
           text_item(escaped) + "]}}}]",
       std::nullopt},
      // Refused after the long text was decoded, or inside it.
      {"[" + text_item(escaped) + R"(,{"type":"text"}])", std::nullopt},
      {"[" + text_item(escaped + R"(\q)") + "]", std::nullopt},
      {"[" + text_item(escaped + R"(\ud83d)") + "]", std::nullopt},
      {"[" + text_item(escaped + "\xC3\x28" + escaped) + "]", std::nullopt},
      {"[" + text_item(escaped + "\x01") + "]", std::nullopt},
      {R"([{"type":"text","text":")" + escaped, std::nullopt},
  };
  for (const auto& c : cases) {
    // The trace shows the two ends of the text, as the whole would flood the output. Each case is
    // far longer than 40 bytes, so the subtraction cannot wrap around.
    SCOPED_TRACE(c.text.substr(0, 80) + " ... " + c.text.substr(c.text.size() - 40));
    const auto expected = read_plain_content_list(c.text);
    std::string buffer = c.text;
    // Remembered before the call, since afterwards the buffer's memory may belong to a text in the
    // result.
    const char* const data = buffer.data();
    const auto got = read_plain_content_list_in_place(buffer);
    // Both readers must agree on refusal too, even when the fault comes after the long text has
    // already been decoded over its source.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (!got) {
      // A list that is refused has no item to keep the buffer, so its row must not name one.
      EXPECT_FALSE(c.taken);
      continue;
    }
    EXPECT_EQ(*got, *expected);
    for (std::size_t i = 0; i < got->size(); ++i) {
      const auto* text = std::get_if<TextContent>(&(*got)[i]);
      if (text == nullptr) continue;
      // An empty optional compares unequal to every index, so in rows without a taken item each
      // text must have storage of its own.
      EXPECT_EQ(text->text.data() == data, c.taken == i) << "item " << i;
    }
  }
}

// The two visibility flags are required and may come in either order. Repeated keys, explicit
// nulls, a usage record and an incomplete inference record are left to the strict reader.
TEST(PlainReading, MetadataReadsAsTheStrictReaderReadsIt) {
  struct Case {
    std::string text;
    bool plain;
  } cases[] = {
      {R"({"userVisible":true,"agentVisible":false})", true},
      {R"( {"agentVisible" : true, "userVisible":false, "steer":true, "turnContext":false,)"
       R"( "outputTokenLimitReached":true} )",
       true},
      {R"({"userVisible":true,"agentVisible":true,"inference":{"provider":"openai","requestedModel":"m",)"
       R"("resolvedModel":"m-1","providerSessionId":"s"}})",
       true},
      {R"({"userVisible":true,"agentVisible":true,"inference":{"requestedModel":"m","provider":"p"}})", true},
      {R"({"userVisible":true})", false},
      {R"({"userVisible":true,"agentVisible":true,"userVisible":false})", false},
      {R"({"userVisible":1,"agentVisible":true})", false},
      {R"({"userVisible":true,"agentVisible":true,"inference":null})", false},
      {R"({"userVisible":true,"agentVisible":true,"inference":{"provider":"p"}})", false},
      {R"({"userVisible":true,"agentVisible":true,"usage":{"inputTokens":5}})", false},
      {R"({"userVisible":true,"agentVisible":true,"steer":null})", false},
      {R"({"userVisible":true,"agentVisible":true}x)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto plain = read_plain_metadata(c.text);
    const auto strict = json::from_text_with(c.text, decode_metadata);
    EXPECT_EQ(plain.has_value(), c.plain);
    // As with content lists, a declined text ends the check here, whatever the strict reader made
    // of it.
    if (!plain) continue;
    ASSERT_TRUE(strict.has_value()) << strict.error().text();
    EXPECT_EQ(*plain, *strict);
    EXPECT_EQ(metadata_to_json_text(*plain), metadata_to_json_text(*strict));
  }
}

}  // namespace
}  // namespace tovan::conversation
