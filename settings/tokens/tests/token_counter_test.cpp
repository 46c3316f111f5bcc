/*
 * Checks token counts against the real encoding: single texts, the fixed costs around a request,
 * tool calls and tool responses, and the byte bound that may replace a count. Most expectations
 * are sums of the frame costs and counts taken from the same counter, so they test the walk over
 * the messages rather than the tokenizer. The rest pin down the text a tool call is rendered to
 * and the use of one counter from several threads.
 */
#include "tovan/tokens/token_counter.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tovan/tokenizer/encoding.hpp"

namespace tovan::tokens {
namespace {

using conversation::CallToolRequestParams;
using conversation::CallToolResult;
using conversation::ErrorData;
using conversation::ImageContent;
using conversation::Json;
using conversation::Message;
using conversation::TextContent;

// Each call gives a counter with an empty cache of its own, so the entry counts in one test do not
// depend on another. It is moved out because a counter cannot be copied.
TokenCounter counter() {
  auto c = TokenCounter::create();
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

CallToolRequestParams call(std::string name, std::optional<Json> args) {
  CallToolRequestParams p;
  p.name = std::move(name);
  p.arguments = std::move(args);
  return p;
}

TEST(TokenCounter, CountsTextsWithSpecialTokens) {
  auto c = counter();
  EXPECT_EQ(c.count_tokens(""), 0u);
  // The special token's spelling counts as that one token, not as 13 characters of ordinary text.
  EXPECT_EQ(c.count_tokens("<|endoftext|>"), 1u);
  EXPECT_EQ(c.count_tokens("hello world"), 2u);
  // A repeated text is answered from the cache: the entry count does not grow.
  EXPECT_EQ(c.cached_entries(), 3u);
  EXPECT_EQ(c.count_tokens("hello world"), 2u);
  EXPECT_EQ(c.cached_entries(), 3u);
}

TEST(TokenCounter, RequestCountsFollowTheFrame) {
  auto c = counter();
  const std::uint64_t one = c.count_tokens("Hi");
  // Stops the test here if "Hi" is not one token, since the literal sums below build on it.
  ASSERT_EQ(one, 1u);
  const std::uint64_t hello = c.count_tokens("hello world");

  Message hidden = Message::user().with_text("hello world");
  hidden.metadata.agent_visible = false;
  std::vector<Message> none;
  std::vector<Message> empty_message = {Message::user()};
  std::vector<Message> with_hidden = {Message::user().with_text("hello world"), hidden};

  // The four sums are 3 for the reply alone, 4 + 3 = 7 with an empty message, 1 + 4 + 3 = 8 with a
  // system prompt, and that 8 plus 4 and the text for the visible message. The hidden one adds
  // nothing.
  EXPECT_EQ(c.count_chat_tokens("", none), 3u);
  EXPECT_EQ(c.count_chat_tokens("", empty_message), 7u);
  EXPECT_EQ(c.count_chat_tokens("Hi", none), 8u);
  EXPECT_EQ(c.count_chat_tokens("Hi", with_hidden), 8u + 4 + hello);
}

TEST(TokenCounter, ToolItemsCountTheirTexts) {
  auto c = counter();
  auto joined = c.count_tokens("first\nsecond");

  CallToolResult two_texts;
  // The image between the two texts must leave no trace: they join as "first\nsecond" with a
  // single newline.
  two_texts.content = {TextContent{"first"}, ImageContent{"AAAA", "image/png"}, TextContent{"second"}};
  CallToolResult images;
  images.content = {ImageContent{"AAAA", "image/png"}};

  std::vector<Message> responses = {
      Message::user()
          .with_content(conversation::tool_response_content("r1", two_texts))
          .with_content(conversation::tool_response_content("r2", images))
          .with_content(conversation::tool_response_content("r3", std::unexpected(ErrorData{-1, "boom"}))),
  };
  // All three responses sit in one message, so the 4 is added once. The response with only an
  // image and the one holding an error contribute no text.
  EXPECT_EQ(c.count_chat_tokens("", responses), 3u + 4 + joined);

  auto bare = c.count_tokens("c1:files__read:None");
  std::vector<Message> requests = {
      Message::assistant()
          .with_content(conversation::tool_request_content("c1", call("files__read", std::nullopt)))
          .with_content(conversation::tool_request_content("c2", std::unexpected(ErrorData{-32602, "bad"}))),
  };
  // Only c1 is measured; c2 holds an error in place of a call.
  EXPECT_EQ(c.count_chat_tokens("", requests), 3u + 4 + bare);
}

// The bound stands in for the count where a caller only compares it with a limit, so it
// must never fall below it, whatever the texts hold.
TEST(TokenCounter, TheByteBoundIsNeverBelowTheCount) {
  auto c = counter();
  Message hidden = Message::user().with_text(std::string(500, 'z'));
  hidden.metadata.agent_visible = false;
  CallToolResult result;
  result.content = {TextContent{"line one"}, TextContent{"<|endoftext|> two"}};
  Json args = Json::object();
  args["path"] = "src/main.cpp";
  // The cases cover no text at all, special tokens, invalid and multi-byte UTF-8, long runs of one
  // character, a hidden message, and tool items with arguments and several texts.
  const struct {
    std::string system;
    std::vector<Message> messages;
  } cases[] = {
      {"", {}},
      {"You are helpful.", {Message::user().with_text("hi"), Message::assistant().with_text("Hello.")}},
      {"<|endoftext|><|endofprompt|>", {Message::user().with_text("<|endoftext|>")}},
      {"", {Message::user().with_text("\xff\xfe\x80 bytes \xe2\x82 日本語 😀👩\u200d👩\u200d👧")}},
      {std::string(3000, ' '), {Message::user().with_text(std::string(4000, 'a'))}},
      {"", {hidden, Message::user()}},
      {"s",
       {Message::assistant().with_content(conversation::tool_request_content("c1", call("files__read", args))),
        Message::user().with_content(conversation::tool_response_content("c1", result))}},
  };
  for (const auto& k : cases) {
    const std::uint64_t counted = c.count_chat_tokens(k.system, k.messages);
    const std::uint64_t bound = chat_tokens_at_most(k.system, k.messages);
    // The label is cut to 40 characters because one of the system prompts is 3000 spaces long.
    EXPECT_GE(bound, counted) << k.system.substr(0, 40);
  }
  // The frame alone (no texts) is the same in both.
  std::vector<Message> empty_message = {Message::user()};
  EXPECT_EQ(chat_tokens_at_most("", empty_message), c.count_chat_tokens("", empty_message));
  // A hidden message adds nothing to either.
  std::vector<Message> only_hidden = {hidden};
  // If the hidden message were walked, its 500 bytes and its frame would make this 507.
  EXPECT_EQ(chat_tokens_at_most("", only_hidden), 3u);
}

TEST(TokenCounter, ToolRequestDebugNotation) {
  Json args = Json::object();
  args["path"] = "a.txt";
  args["max"] = 5;
  // Arguments keep the order in which they were added: "path" comes before "max", although sorting
  // would swap them.
  EXPECT_EQ(tool_request_count_text("c1", call("files__read", args)),
            R"(c1:files__read:Some({"path": String("a.txt"), "max": Number(5)}))");
  EXPECT_EQ(tool_request_count_text("c1", call("files__read", std::nullopt)), "c1:files__read:None");

  // Covers null, booleans, a fraction, a string with escapes, an array, and both filled and empty
  // nested objects. Only the nested objects carry the "Object" prefix.
  Json nested = Json::parse(R"({"z": null, "a": [true, 1.5, "q\"\n"], "o": {"k": false}, "e": {}})");
  EXPECT_EQ(tool_request_count_text("x", call("t", nested)),
            R"(x:t:Some({"z": Null, "a": Array [Bool(true), Number(1.5), String("q\"\n")], )"
            R"("o": Object {"k": Bool(false)}, "e": Object {}}))");
}

TEST(TokenCounter, CountersShareOneEncoderAndCountInParallel) {
  auto a = counter();
  auto b = counter();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes to its own slot without a lock and the
  // vector never reallocates.
  std::vector<std::uint64_t> results(8);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads are still
    // running.
    threads.emplace_back([&, t] {
      std::uint64_t sum = 0;
      // There are 50 different texts, each asked for four times per thread, so the threads meet
      // both misses and hits on the same keys.
      for (int i = 0; i < 200; ++i) sum += a.count_tokens("text number " + std::to_string(i % 50));
      results[t] = sum;
    });
  }
  for (auto& th : threads) th.join();
  for (auto r : results) EXPECT_EQ(r, results[0]);
  // The 1600 calls leave one entry per distinct text, even where threads raced to store the same
  // one. The other counter's cache stays empty, since only the encoding is shared.
  EXPECT_EQ(a.cached_entries(), 50u);
  EXPECT_EQ(b.cached_entries(), 0u);
}

}  // namespace
}  // namespace tovan::tokens
