/*
 * Pins where prompt-cache breakpoints land in a chat request body and which messages may carry
 * one. apply_cache_control edits the JSON in place, so the tests build a body, call it and inspect
 * the same object. String content becomes a one-item array when marked, because the marker sits on
 * a content item and not on the message.
 */
#include "tovan/conversation/cache_semantics.hpp"

#include <gtest/gtest.h>

namespace tovan::conversation {
namespace {

Json text_message(const std::string& role, int parts) {
  Json content = Json::array();
  for (int i = 0; i < parts; ++i) {
    content.push_back(Json{{"type", "text"}, {"text", "t"}});
  }
  return Json{{"role", role}, {"content", content}};
}

// Looks at the last item alone, where the marker belongs; the array must not be empty, as back()
// needs an element.
bool marked(const Json& message) {
  return message["content"].is_array() && message["content"].back().contains("cache_control");
}

TEST(CacheSemanticsTest, MarksSystemAndLastMessagesAndLastTool) {
  Json body = Json::parse(R"({"messages":[{"role":"system","content":"You are helpful."},{"role":"user","content":"Hi"}],
                              "tools":[{"function":{"name":"a"}},{"function":{"name":"x"}}]})");
  apply_cache_control(body);
  EXPECT_EQ(compact_json(body["messages"][0]["content"]),
            R"([{"type":"text","text":"You are helpful.","cache_control":{"type":"ephemeral"}}])");
  EXPECT_EQ(compact_json(body["messages"][1]["content"]),
            R"([{"type":"text","text":"Hi","cache_control":{"type":"ephemeral"}}])");
  EXPECT_EQ(compact_json(body["tools"][1]), R"({"function":{"name":"x","cache_control":{"type":"ephemeral"}}})");
  EXPECT_FALSE(body["tools"][0]["function"].contains("cache_control"));

  Json empty = Json::object();
  apply_cache_control(empty);
  EXPECT_EQ(empty, Json::object());
}

TEST(CacheSemanticsTest, SecondBreakpointAtLeastTwentyItemsBack) {
  // Running totals 5, 12, 30, 31.
  Json body{{"messages", Json::array({text_message("user", 5), text_message("assistant", 7), text_message("user", 18),
                                      text_message("assistant", 1)})}};
  // The last message is marked at total 31. Going back, 31 - 12 = 19 is one short of twenty, so
  // m[1] is passed over, and 31 - 5 = 26 puts the second mark on m[0].
  apply_cache_control(body);
  auto& m = body["messages"];
  EXPECT_TRUE(marked(m[3]));
  EXPECT_FALSE(marked(m[2]));
  EXPECT_FALSE(marked(m[1]));
  EXPECT_TRUE(marked(m[0]));

  Json small{{"messages", Json::array({text_message("user", 5), text_message("user", 5)})}};
  apply_cache_control(small);
  EXPECT_FALSE(marked(small["messages"][0]));
  EXPECT_TRUE(marked(small["messages"][1]));
}

TEST(CacheSemanticsTest, CacheableMessages) {
  EXPECT_FALSE(is_cacheable_message(Json{{"role", "user"}, {"content", "   "}}));
  EXPECT_FALSE(is_cacheable_message(Json::parse(R"({"content":[{"type":"input_audio"}]})")));
  EXPECT_TRUE(is_cacheable_message(Json::parse(R"({"content":[{"type":"image_url"}]})")));
  EXPECT_FALSE(is_cacheable_message(Json::parse(R"({"content":[]})")));
  // A blank last message can't hold the breakpoint, so the mark moves back to "a" and the blank
  // content stays a plain string.
  Json body = Json::parse(R"({"messages":[{"role":"user","content":"a"},{"role":"user","content":"   "}]})");
  apply_cache_control(body);
  EXPECT_TRUE(marked(body["messages"][0]));
  EXPECT_EQ(body["messages"][1]["content"], "   ");
  Json twice = Json::parse(R"({"content":"x"})");
  // Marking a message that is already marked must change nothing.
  mark_cache_breakpoint(twice);
  const Json once = twice;
  mark_cache_breakpoint(twice);
  EXPECT_EQ(compact_json(twice), compact_json(once));
}

}  // namespace
}  // namespace tovan::conversation
