#include "tovan/gateway/telegram_updates.hpp"

#include <gtest/gtest.h>

#include "tovan/base/json.hpp"

namespace tovan::gateway {
namespace {


TEST(TelegramUpdates, RecordsAndTheirRefusals) {
  struct Case {
    const char* update;
    const char* error;  // empty: decodes
  };
  const Case cases[] = {
      {R"({"update_id":1})", ""},
      {R"({"update_id":1,"message":null})", ""},
      {R"([7,null])", ""},
      {R"({"update_id":1,"edited_message":{"x":1}})", ""},
      {R"({"update_id":1,"message":{"message_id":5,"chat":{"id":-5,"type":"group"},"voice":{"file_id":"f"}}})", ""},
      {R"({"update_id":1,"message":{"message_id":5,"chat":{"id":1,"type":"p"},"voice":{"file_id":"f","duration":-2147483648}}})", ""},
      {R"({"Update_Id":1})", "missing field `update_id`"},
      {R"({"update_id":1,"message":{"message_id":5,"chat":null}})", "invalid type: null, expected struct TelegramChat"},
      {R"({"update_id":1,"message":5})", "invalid type: integer `5`, expected struct TelegramMessage"},
      {R"({"update_id":1,"message":{"message_id":5,"chat":[1]}})", "invalid length 1, expected struct TelegramChat with 2 elements"},
      {R"({"update_id":1,"message":{"message_id":5,"chat":[1,"p",3]}})", "trailing characters"},
      {R"({"update_id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"update_id":1,"message":{"message_id":5,"chat":{"id":1,"type":"p"},"voice":{"file_id":"f","duration":2147483648}}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"update_id":1,"message":{"message_id":5,"chat":{"id":1,"type":"p"},"audio":{"file_id":"f","file_size":1.5}}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"update_id":1,"message":{"message_id":5,"chat":{"id":1,"type":"p"},"audio":{"file_id":"f","file_size":"1234"}}})",
       "invalid type: string \"1234\", expected i64"},
      {R"({"update_id":1,"message":{"message_id":5,"chat":{"id":1,"type":"p"},"from":{"last_name":"Lee"}}})",
       "missing field `first_name`"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_telegram_update(Json::parse(c.update));
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(decoded) << c.update << ": " << (decoded ? "" : decoded.error());
    } else {
      ASSERT_FALSE(decoded) << c.update;
      EXPECT_EQ(decoded.error(), c.error) << c.update;
    }
  }
}

TEST(TelegramUpdates, MessageMembersAreRead) {
  auto u = decode_telegram_update(Json::parse(
      R"({"update_id":3,"message":{"message_id":5,"from":{"first_name":"Ana","last_name":"Lee","id":99},
          "chat":{"id":42,"type":"private"},"text":"hi","voice":{"file_id":"v","mime_type":"audio/ogg","duration":3,"file_size":10},
          "audio":{"file_id":"a"}}})"));
  ASSERT_TRUE(u) << u.error();
  ASSERT_TRUE(u->message);
  const auto& m = *u->message;
  EXPECT_EQ(m.message_id, 5);
  EXPECT_EQ(m.chat.id, 42);
  ASSERT_TRUE(m.from);
  EXPECT_EQ(m.from->last_name, std::optional<std::string>("Lee"));
  EXPECT_EQ(m.text, std::optional<std::string>("hi"));
  ASSERT_TRUE(m.voice);
  EXPECT_EQ(m.voice->duration, std::optional<std::int32_t>(3));
  EXPECT_EQ(m.voice->file_size, std::optional<std::int64_t>(10));
  ASSERT_TRUE(m.audio);
  EXPECT_EQ(m.audio->file_id, "a");
}

TEST(TelegramUpdates, OneBadUpdateIsSkippedAndTheOffsetStillMoves) {
  auto batch = decode_get_updates_reply(
      R"({"ok":true,"result":[{"update_id":7,"message":{"message_id":1,"chat":{"id":1,"type":"p"},"text":"a"}},
          {"update_id":8,"message":{"message_id":2,"chat":null}},
          {"update_id":9}]})");
  ASSERT_TRUE(batch) << batch.error();
  ASSERT_EQ(batch->updates.size(), 2u);
  EXPECT_EQ(batch->updates[0].update_id, 7);
  EXPECT_EQ(batch->updates[1].update_id, 9);
  ASSERT_EQ(batch->skipped.size(), 1u);
  EXPECT_EQ(batch->skipped[0].update_id, std::optional<std::int64_t>(8));
  EXPECT_EQ(batch->next_offset, std::optional<std::int64_t>(10));

  // The bad update last in its batch is passed over too, so it is never asked for again.
  auto last_bad = decode_get_updates_reply(R"({"ok":true,"result":[{"update_id":11,"message":"x"}]})");
  ASSERT_TRUE(last_bad);
  EXPECT_TRUE(last_bad->updates.empty());
  EXPECT_EQ(last_bad->next_offset, std::optional<std::int64_t>(12));
}

TEST(TelegramUpdates, EnvelopeRules) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"({"ok":false,"description":"Unauthorized"})", "Telegram API error: Unauthorized"},
      {R"({"ok":true})", "Telegram API error: "},
      {R"({"result":[]})", "missing field `ok`"},
      {R"({"ok":true,"result":{}})", "invalid type: map, expected a sequence"},
      {"<html>", "Telegram reply is not valid JSON"},
  };
  for (const auto& c : cases) {
    auto r = decode_get_updates_reply(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  // ok false with a result still counts: only the result decides.
  auto taken = decode_get_updates_reply(R"({"ok":false,"result":[]})");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->next_offset, std::nullopt);
}

}  // namespace
}  // namespace tovan::gateway
