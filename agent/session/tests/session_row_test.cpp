/*
 * Checks how a database row becomes a session record and how stored time texts are parsed. A case
 * describes a row as SQL expressions. The fixture turns them into a SELECT of literals, runs it on
 * the raw connection and hands the row to the store, so odd kinds and absent columns can be tried
 * without touching a table. The tests separate columns whose bad values fail the row from columns
 * that fall back to a default. They also check that what the store remembers from one row does not
 * leak into the next.
 */
#include <gtest/gtest.h>

#include <functional>

#include "store_fixture.hpp"
#include "tovan/session/timestamps.hpp"

namespace tovan::session::testing {
namespace {

// Every column a session row can carry, with defaults that read cleanly; a case
// overrides some of them with SQL expressions.
const std::vector<std::pair<std::string, std::string>> base_columns{
    {"id", "'20261216_1'"},
    {"working_dir", "'/w'"},
    {"name", "'n'"},
    {"description", "''"},
    {"user_set_name", "0"},
    {"session_type", "'user'"},
    {"created_at", "'2026-12-16 09:30:05'"},
    {"updated_at", "'2026-12-16 09:30:05'"},
    {"extension_data", "'{}'"},
    {"total_tokens", "NULL"},
    {"input_tokens", "NULL"},
    {"output_tokens", "NULL"},
    {"cache_read_tokens", "NULL"},
    {"cache_write_tokens", "NULL"},
    {"accumulated_total_tokens", "NULL"},
    {"accumulated_input_tokens", "NULL"},
    {"accumulated_output_tokens", "NULL"},
    {"accumulated_cache_read_tokens", "NULL"},
    {"accumulated_cache_write_tokens", "NULL"},
    {"accumulated_cost", "NULL"},
    {"schedule_id", "NULL"},
    {"recipe_json", "NULL"},
    {"user_recipe_values_json", "NULL"},
    {"provider_name", "NULL"},
    {"model_config_json", "NULL"},
    {"tovan_mode", "'auto'"},
    {"archived_at", "NULL"},
    {"project_id", "NULL"},
    {"parent_session_id", "NULL"},
};

// Overrides are pasted into the statement as SQL, so the case picks the value's kind: "'5'" is a
// text and "5" an integer. An override named neither in base_columns nor among the two aggregates
// below has no effect.
class SessionRowTest : public StoreTest {
protected:
  // Maps a one-row SELECT of literals; `drop` leaves a column out.
  Result<session_record::Session> map(const std::map<std::string, std::string>& overrides, const std::string& drop = "") {
    std::string sql = "SELECT ";
    bool first = true;
    // Keeps the comma logic in one place, because both loops below append to the same column list
    // and either column may follow a skipped one.
    auto add = [&](const std::string& name, const std::string& expr) {
      sql += (first ? "" : ", ") + expr + " AS " + name;
      first = false;
    };
    for (const auto& [name, expr] : base_columns) {
      // Leaving the column out differs from setting it to NULL: the mapper then finds no column of
      // that name at all.
      if (name == drop) {
        continue;
      }
      auto it = overrides.find(name);
      add(name, it == overrides.end() ? expr : it->second);
    }
    // These two aggregates are not in base_columns, so a row has them only when a case asks for
    // them. That lets the same helper stand for a plain row and for a listing's row.
    for (const auto& [name, expr] : overrides) {
      if (name == "message_count" || name == "last_message_timestamp") {
        add(name, expr);
      }
    }
    auto stmt = raw().prepare_uncached(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    EXPECT_TRUE(stmt->step().value());
    // The mapping runs while the statement is still alive and standing on its row, and the
    // statement ends when this function returns.
    return store().session_from_row(stmt->row());
  }
  static std::string utc(SystemTime t) { return format_rfc3339(t, FractionDigits::shortest, UtcOffset::z); }
  // Widens whole seconds to SystemTime so that time fields of either precision can be compared
  // through one formatter.
  static std::string utc(std::chrono::sys_seconds t) { return utc(SystemTime(t)); }
};

// Fixes the baseline the other cases start from: without the aggregate columns the count is 0 and
// the last message time is unset, and NULL in an optional column reads as no value.
TEST_F(SessionRowTest, CleanRowReadsWithDefaults) {
  auto s = map({});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->id, "20261216_1");
  EXPECT_EQ(s->message_count, 0);
  EXPECT_FALSE(s->last_message_at);
  EXPECT_FALSE(s->recipe || s->model_config || s->provider_name || s->conversation);
  EXPECT_EQ(s->extension_data, Json::object());
  EXPECT_EQ(utc(s->created_at), "2026-12-16T09:30:05Z");
}

// One bad value here makes the whole mapping fail. The kind counts as well as the content: the
// text '12' is no token count, and the integer 42 is no recipe text.
TEST_F(SessionRowTest, RequiredColumnsFailTheRow) {
  struct Case {
    std::map<std::string, std::string> overrides;
    std::string drop;
    std::string column;
  };
  const std::vector<Case> cases{
      {{{"input_tokens", "3000000000"}}, "", "input_tokens"},
      {{{"total_tokens", "'12'"}}, "", "total_tokens"},
      {{{"created_at", "''"}}, "", "created_at"},
      {{{"updated_at", "NULL"}}, "", "updated_at"},
      {{{"recipe_json", "42"}}, "", "recipe_json"},
      {{{"id", "7"}}, "", "id"},
      {{}, "schedule_id", "schedule_id"},
      {{}, "accumulated_total_tokens", "accumulated_total_tokens"},
  };
  for (const auto& c : cases) {
    auto s = map(c.overrides, c.drop);
    ASSERT_FALSE(s) << c.column;
    // The message must name the column, since with about thirty columns in a row a bare failure
    // would not tell which one to look at.
    EXPECT_NE(s.error().message.find(c.column), std::string::npos) << s.error().message;
  }
}

// The counterpart of the required columns: each of these values is unusable, yet the row still
// reads. Similar faults are treated differently by column. 3000000000 fails the row in
// input_tokens but only unsets cache_read_tokens, and a broken recipe text is dropped where an
// integer in recipe_json is an error.
TEST_F(SessionRowTest, TolerantColumnsFallBack) {
  auto s = map({{"cache_read_tokens", "3000000000"},
                {"accumulated_cost", "'cheap'"},
                {"user_set_name", "'true'"},
                {"session_type", "'Sub_Agent'"},
                {"tovan_mode", "'yolo'"},
                {"archived_at", "''"},
                {"provider_name", "5"},
                {"model_config_json", "'{broken'"},
                {"recipe_json", "'{broken'"},
                {"user_recipe_values_json", "'{\"a\": 1}'"},
                {"extension_data", "'[]'"}},
               "description");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->usage.cache_read_input_tokens);
  EXPECT_FALSE(s->accumulated_cost);
  // The text 'true' is not an integer flag, so it counts as not set.
  EXPECT_FALSE(s->user_set_name);
  // Names are matched with their case, so 'Sub_Agent' is unknown and falls back to the user kind.
  EXPECT_EQ(s->session_type, session_record::SessionType::User);
  EXPECT_EQ(s->tovan_mode, provider::TovanMode::Auto);
  EXPECT_FALSE(s->archived_at);
  EXPECT_FALSE(s->provider_name);
  EXPECT_FALSE(s->model_config);
  EXPECT_FALSE(s->recipe);
  // The values must be strings. The number 1 under "a" discards the whole map, not just that
  // entry.
  EXPECT_FALSE(s->user_recipe_values);
  EXPECT_EQ(s->extension_data, Json::object());
}

TEST_F(SessionRowTest, ValuesAndTimes) {
  auto s = map({{"name", "NULL"},
                {"description", "'Old title'"},
                {"user_set_name", "2"},
                {"session_type", "'sub_agent'"},
                {"tovan_mode", "'smart_approve'"},
                {"created_at", "'2026-12-16T09:30:05+02:00'"},
                {"updated_at", "2461390.5"},
                {"archived_at", "'2026-12-16T10:00:00.5+00:00'"},
                {"extension_data", "'{\"enabled_extensions\": [1], \"todo\": {\"x\": 2}}'"},
                {"user_recipe_values_json", "'{\"a\": \"1\", \"a\": \"2\"}'"},
                {"recipe_json", "'{\"title\": \"T\"}  '"},
                {"accumulated_cost", "0.25"},
                {"message_count", "7"},
                {"last_message_timestamp", "1700000000000"}});
  ASSERT_TRUE(s) << s.error().message;
  // The name is NULL here, so the description takes its place.
  EXPECT_EQ(s->name, "Old title");
  EXPECT_TRUE(s->user_set_name);
  EXPECT_EQ(s->session_type, session_record::SessionType::SubAgent);
  EXPECT_EQ(s->tovan_mode, provider::TovanMode::SmartApprove);
  // The stored offset is applied: 09:30:05 at +02:00 is 07:30:05Z. A text without an offset, as in
  // the base row, is taken as UTC.
  EXPECT_EQ(utc(s->created_at), "2026-12-16T07:30:05Z");
  // A real number is read as a Julian day. Those days begin at noon, so the .5 in 2461390.5 means
  // midnight.
  EXPECT_EQ(utc(s->updated_at), "2026-12-16T00:00:00Z");
  EXPECT_EQ(utc(*s->archived_at), "2026-12-16T10:00:00.500Z");
  EXPECT_EQ(s->extension_data.size(), 2u);
  // With the same key twice in the stored text, the later value wins.
  EXPECT_EQ(s->user_recipe_values->at("a"), "2");
  // Spaces after the JSON are accepted, and so is a recipe without a description, which the
  // session text reader would refuse.
  EXPECT_EQ((*s->recipe)["title"], "T");
  EXPECT_EQ(s->accumulated_cost, 0.25);
  EXPECT_EQ(s->message_count, 7);
  EXPECT_EQ(utc(*s->last_message_at), "2023-11-14T22:13:20Z");
}

// The column may hold seconds or milliseconds, and the size of the number decides. Above
// 10000000000 it is milliseconds: 10000000001 becomes 10000000 whole seconds, which is in April
// 1970, and the odd millisecond is dropped.
TEST_F(SessionRowTest, LastMessageTimeUnits) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"1700000000", "2023-11-14T22:13:20Z"},
      {"1700000000000", "2023-11-14T22:13:20Z"},
      {"10000000001", "1970-04-26T17:46:40Z"},
  };
  for (const auto& [value, expected] : cases) {
    auto s = map({{"last_message_timestamp", value}});
    ASSERT_TRUE(s);
    EXPECT_EQ(utc(*s->last_message_at), expected) << value;
  }
  // The boundary value itself still counts as seconds and lands in 2286. Read as milliseconds it
  // would fall in 1970, so comparing the year is enough to tell the two apart.
  auto far = map({{"last_message_timestamp", "10000000000"}});
  ASSERT_TRUE(far && far->last_message_at);
  EXPECT_EQ(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*far->last_message_at)).year(),
            std::chrono::year(2286));
}

// The store keeps what it decoded from a row and reuses it while the row's bytes stay
// the same: every row below has the same id, and each must read as itself, also when it
// differs from the one before only in how its texts split over two columns, in a value's
// kind, in a column left out, or in a listing's aggregates.
TEST_F(SessionRowTest, EachRowReadsAsItselfAfterOthersOfTheSameSession) {
  struct Case {
    std::map<std::string, std::string> overrides;
    std::string drop;
    std::function<void(const session_record::Session&)> check;
  };
  // The order of the cases is part of the test, since each row follows one it could be mistaken
  // for. Name '' with description 'ab' and name 'a' with description 'b' join to the same letters,
  // and '5' and 5 look alike once turned into text. The third case returns to the first row's
  // content after a different one.
  const std::vector<Case> cases{
      {{{"extension_data", "'{\"a\": 1}'"}}, "", [](const auto& s) { EXPECT_EQ(s.extension_data["a"], 1); }},
      {{{"extension_data", "'{\"a\": 2}'"}}, "", [](const auto& s) { EXPECT_EQ(s.extension_data["a"], 2); }},
      {{{"extension_data", "'{\"a\": 1}'"}}, "", [](const auto& s) { EXPECT_EQ(s.extension_data["a"], 1); }},
      {{{"name", "''"}, {"description", "'ab'"}}, "", [](const auto& s) { EXPECT_EQ(s.name, "ab"); }},
      {{{"name", "'a'"}, {"description", "'b'"}}, "", [](const auto& s) { EXPECT_EQ(s.name, "a"); }},
      {{{"provider_name", "'5'"}}, "", [](const auto& s) { EXPECT_EQ(s.provider_name, "5"); }},
      {{{"provider_name", "5"}}, "", [](const auto& s) { EXPECT_FALSE(s.provider_name); }},
      {{{"description", "'d'"}, {"name", "''"}}, "", [](const auto& s) { EXPECT_EQ(s.name, "d"); }},
      {{{"description", "'d'"}, {"name", "''"}}, "description", [](const auto& s) { EXPECT_EQ(s.name, ""); }},
      {{{"message_count", "3"}, {"last_message_timestamp", "1700000000"}}, "",
       [](const auto& s) {
         EXPECT_EQ(s.message_count, 3);
         // Inside a lambda this assertion leaves only the lambda, so the loop carries on with the
         // next row after a failure.
         ASSERT_TRUE(s.last_message_at);
         EXPECT_EQ(utc(*s.last_message_at), "2023-11-14T22:13:20Z");
       }},
      {{{"message_count", "4"}}, "",
       [](const auto& s) {
         EXPECT_EQ(s.message_count, 4);
         // The row before had a last message time. This one has no such column and must not
         // inherit it.
         EXPECT_FALSE(s.last_message_at);
       }},
      {{}, "", [](const auto& s) { EXPECT_EQ(s.message_count, 0); }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto s = map(cases[i].overrides, cases[i].drop);
    ASSERT_TRUE(s) << s.error().message;
    cases[i].check(*s);
  }
}

// Seconds and offset may both be absent, and no offset means UTC: 09:30-01:30 is 11:00Z. A
// fraction is accepted only after seconds, so 09:30.5 is refused. A date alone is refused too, and
// 30 February is not rolled over into March.
TEST(StoredTimeTest, Layouts) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"2026-12-16 09:30:05", "2026-12-16T09:30:05Z"},
      {"2026-12-16 09:30", "2026-12-16T09:30:00Z"},
      {"2026-12-16 09:30Z", "2026-12-16T09:30:00Z"},
      {"2026-12-16 09:30-01:30", "2026-12-16T11:00:00Z"},
      {"2026-12-16 09:30:05.25Z", "2026-12-16T09:30:05.250Z"},
      {"2026-12-16T09:30", "2026-12-16T09:30:00Z"},
      {"2026-12-16T09:30:05.123456789", "2026-12-16T09:30:05.123456789Z"},
      {"2026-12-16T09:30:05+02:00", "2026-12-16T07:30:05Z"},
      {"2026-02-30 09:30:05", std::nullopt},
      {"2026-12-16 09:30.5", std::nullopt},
      {"2026-12-16", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto t = parse_stored_time(text);
    if (!expected) {
      EXPECT_FALSE(t) << text;
    } else {
      ASSERT_TRUE(t) << text;
      EXPECT_EQ(format_rfc3339(*t, FractionDigits::shortest, UtcOffset::z), *expected) << text;
    }
  }
}

}  // namespace
}  // namespace tovan::session::testing
