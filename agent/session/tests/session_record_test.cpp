/*
 * Checks how a session record is written to JSON and read back, both from text and from an already
 * parsed value. Several tests append members to one minimal object, read the result, and compare
 * fields or the exact error wording. Read errors come in two forms: message() gives the bare
 * reason, while text() can add the line and column. Round trips are judged by writing the record
 * that was read and comparing the two texts. The error tables pin precise wording, so a change to
 * a reader's message or to its order of checks shows up here.
 */
#include <gtest/gtest.h>

#include "tovan/session/session_record.hpp"

namespace tovan::session {
namespace {

// Holds members without the enclosing braces so that with() can append more. It leaves out
// session_type, usage, tovan_mode and the optional members, which lets a case add one of those
// without meeting the duplicate check.
const std::string kMinimal =
    R"("id":"s1","working_dir":"/w","name":"n","created_at":"2025-03-01T09:30:00Z",)"
    R"("updated_at":"2025-03-01T09:30:00Z","extension_data":{},"message_count":0)";

// Adds the separating comma only when there is something to append: with("") closes the object
// right after "message_count":0, while with(R"("usage":null)") ends in
// "message_count":0,"usage":null}. Passing a member that kMinimal already has puts it in the text
// twice, which the duplicate cases rely on.
std::string with(const std::string& extra) { return "{" + kMinimal + (extra.empty() ? "" : "," + extra) + "}"; }

// Returns the reason without its position, so the expected texts do not depend on columns. A read
// that succeeds gives "<ok>", which matches no expected error and therefore shows up as a plain
// mismatch.
std::string read_error(const std::string& text) {
  auto r = session_from_json_text(text);
  return r ? std::string("<ok>") : r.error().message();
}

// Compares the whole text, so member order, the null written for an unset optional and the
// defaults of untouched fields are all fixed by one expectation. Adding or moving a member means
// changing this string.
TEST(SessionRecordTest, WritesAll24MembersInOrderAndReadsThemBack) {
  session_record::Session s;
  s.id = "20250301_1";
  s.working_dir = "/home/me";
  s.name = "Refund fix";
  s.created_at = *parse_record_time("2025-03-01T09:30:00Z");
  // A quarter of a second is written as .250, while created_at has no fraction at all: the
  // shortest form drops an empty fraction but otherwise writes whole groups of three digits.
  s.updated_at = *parse_record_time("2025-03-01T09:30:00.25Z");
  s.usage.input_tokens = 12;
  // A whole number on purpose: the cost must keep its decimal point and come out as 2.0, not 2.
  s.accumulated_cost = 2.0;
  s.message_count = 3;
  s.tovan_mode = provider::TovanMode::SmartApprove;
  s.session_type = session_record::SessionType::SubAgent;
  auto text = session_to_json_text(s);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text,
            R"({"id":"20250301_1","working_dir":"/home/me","name":"Refund fix","user_set_name":false,)"
            R"("session_type":"sub_agent","created_at":"2025-03-01T09:30:00Z","updated_at":"2025-03-01T09:30:00.250Z",)"
            R"("extension_data":{},"usage":{"input_tokens":12,"output_tokens":null,"total_tokens":null,)"
            R"("cache_read_input_tokens":null,"cache_write_input_tokens":null},"accumulated_usage":{"input_tokens":null,)"
            R"("output_tokens":null,"total_tokens":null,"cache_read_input_tokens":null,"cache_write_input_tokens":null},)"
            R"("accumulated_cost":2.0,"schedule_id":null,"recipe":null,"user_recipe_values":null,"conversation":null,)"
            R"("message_count":3,"last_message_at":null,"provider_name":null,"model_config":null,)"
            R"("tovan_mode":"smart_approve","archived_at":null,"project_id":null,"parent_session_id":null,)"
            R"("last_message_snippet":null})");
  auto back = session_from_json_text(*text);
  ASSERT_TRUE(back) << back.error().text();
  // Writing the record again shows whether reading lost or changed a member, without comparing the
  // fields one at a time.
  EXPECT_EQ(session_to_json_text(*back).value(), *text);
}

// Takes the nested members through a read, a pretty write and a second read. Two of them have
// their own object and array shapes, so the recipe is also read here in its positional form.
TEST(SessionRecordTest, ConversationAndModelSettingsRoundTrip) {
  auto text = with(
      R"("conversation":[{"id":"m1","role":"user","created":1700000000,"content":[{"type":"text","text":"hi"}],)"
      R"("metadata":{"userVisible":true,"agentVisible":true}}],"model_config":{"model_name":"gpt-4o","toolshim":false},)"
      R"("recipe":{"title":"T","description":"D","note":7},"user_recipe_values":{"a":"1"},)"
      R"("archived_at":"2025-03-01 11:30:00+02:00")");
  auto s = session_from_json_text(text);
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_TRUE(s->conversation.has_value());
  ASSERT_EQ(s->conversation->size(), 1u);
  EXPECT_EQ(s->conversation->front().id, "m1");
  ASSERT_TRUE(s->model_config);
  EXPECT_EQ(s->model_config->model_name, "gpt-4o");
  // A recipe object is kept as written, keys the recipe does not name included.
  EXPECT_EQ(s->recipe, (Json{{"title", "T"}, {"description", "D"}, {"note", 7}}));
  // The array of a recipe's thirteen values stands for the object.
  auto positional_recipe = session_from_json_text(
      with(R"("recipe":["2.0","T","D",null,"go",null,null,null,null,null,null,null,null])"));
  // The values are matched to recipe keys by place: "2.0" becomes version, "T" title, "D"
  // description, and "go", the fifth, prompt. The null in fourth place and the eight after "go"
  // leave no key behind in the resulting object.
  ASSERT_TRUE(positional_recipe) << positional_recipe.error().text();
  EXPECT_EQ(positional_recipe->recipe, (Json{{"version", "2.0"}, {"title", "T"}, {"description", "D"}, {"prompt", "go"}}));
  EXPECT_EQ(s->user_recipe_values->at("a"), "1");
  // The input had a space between date and time and an offset of two hours, so 11:30+02:00 is the
  // instant 09:30Z. The offset itself is not kept.
  EXPECT_EQ(format_rfc3339(*s->archived_at, FractionDigits::shortest, UtcOffset::z), "2025-03-01T09:30:00Z");
  // Reads the indented layout back, then compares compact texts, so whitespace cannot hide or
  // cause a difference in content.
  auto again = session_from_json_text(session_to_json_text(*s, json::Layout::pretty).value());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(session_to_json_text(*again).value(), session_to_json_text(*s).value());
}

TEST(SessionRecordTest, LenientReading) {
  // Unknown members skipped, description for name, defaults where members are missing.
  auto s = session_from_json_text(
      R"({"foo":{"x":[1,{"y":2}]},"id":"s1","working_dir":"/w","description":"old","created_at":"2025-03-01T09:30:00Z",)"
      R"("updated_at":"2025-03-01T09:30:00Z","extension_data":{"enabled_extensions.v0":{"a":1}},"message_count":2,)"
      R"("session_type":{"acp":null},"usage":{"cache_read_tokens":5},"bar":[]})");
  // The reader accepts "description" in place of "name" and the map form {"acp":null} in place of
  // the string "acp".
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->name, "old");
  EXPECT_EQ(s->session_type, session_record::SessionType::Acp);
  EXPECT_EQ(s->tovan_mode, provider::TovanMode::Auto);
  // Inside the usage object the key is cache_read_input_tokens. The short name cache_read_tokens
  // is unknown there and is skipped, so its 5 must not arrive in the counter.
  EXPECT_FALSE(s->usage.cache_read_input_tokens.has_value());
  EXPECT_EQ(s->extension_data, (Json{{"enabled_extensions.v0", {{"a", 1}}}}));

  // The array form: defaulted fields may be cut off, optional ones may not.
  auto positional = session_from_json_text(
      R"(["s1","/w","n",false,"user","2025-03-01T09:30:00Z","2025-03-01T09:30:00Z",{},{},{},null,null,null,null,null,0,null,null,null])");
  // The array stops after its nineteenth element, model_config. What follows in the written order
  // starts with tovan_mode, and the reader fills that tail by itself.
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(positional->message_count, 0);

  // Time variants.
  for (const char* t : {"2025-03-01 09:30:00Z", "2025-03-01t09:30:00z", "2025-03-01T09:30:00utc ",
                        "2025-03-01T10:30:00+0100", "2025-03-01T08:30:00\xE2\x88\x92"
                        "01:00"}) {
    // Each variant names the same instant: 10:30 at +0100 and 08:30 at minus one hour are both
    // 09:30Z. The last one uses the Unicode minus sign U+2212, and its literal is split because a
    // hex escape would otherwise swallow the digits of 01:00.
    auto r = parse_record_time(t);
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(format_rfc3339(*r, FractionDigits::shortest, UtcOffset::z), "2025-03-01T09:30:00Z") << t;
  }
  // One microsecond needs two groups of three digits, so the fraction is written with six digits
  // rather than nine.
  EXPECT_EQ(format_rfc3339(*parse_record_time("2025-03-01T09:30:00.000001Z"), FractionDigits::shortest, UtcOffset::z),
            "2025-03-01T09:30:00.000001Z");
}

// Pairs a faulty text with the exact reason expected for it. Where a text breaks more than one
// rule, the case also fixes which check comes first.
TEST(SessionRecordTest, ReaderErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A repeated key is refused before its value is looked at: "extension_data":null reports the
  // duplicate, not the null. The integer 2147483648 is one above the largest i32, and 10.0 is
  // refused although it has no fractional part. An array that is too short reports the zero-based
  // index of the first element that cannot be left out, so [1,2,3] for a usage of five gives
  // length 3.
  const std::vector<Case> cases{
      {with(R"("description":"d")"), "duplicate field `name`"},
      {with(R"("id":"again")"), "duplicate field `id`"},
      {R"({"id":"s","working_dir":"/w","name":"n","updated_at":"2025-03-01T09:30:00Z","extension_data":{},"message_count":0})",
       "missing field `created_at`"},
      {R"({"id":"s","working_dir":"/w","name":"n","created_at":"2025-03-01T09:30:00Z","updated_at":"2025-03-01T09:30:00Z","extension_data":{}})",
       "missing field `message_count`"},
      {"5", "invalid type: integer `5`, expected struct Session"},
      {R"(["s1","/w","n",false,"user"])", "invalid length 5, expected struct Session with 24 elements"},
      {with(R"("usage":null)"), "invalid type: null, expected struct Usage"},
      {with(R"("usage":{"input_tokens":2147483648})"), "invalid value: integer `2147483648`, expected i32"},
      {with(R"("usage":{"input_tokens":10.0})"), "invalid type: floating point `10.0`, expected i32"},
      {with(R"("usage":{"input_tokens":1,"input_tokens":2})"), "duplicate field `input_tokens`"},
      {with(R"("usage":[1,2,3])"), "invalid length 3, expected struct Usage with 5 elements"},
      {with(R"("extension_data":null)"), "duplicate field `extension_data`"},
      {with(R"("session_type":"User")"),
       "unknown variant `User`, expected one of `user`, `scheduled`, `sub_agent`, `hidden`, `terminal`, `gateway`, `acp`"},
      {with(R"("session_type":null)"), "invalid type: null, expected string or map"},
      {with(R"("tovan_mode":"yolo")"), "unknown variant `yolo`, expected one of `auto`, `approve`, `smart_approve`, `chat`"},
      {with(R"("user_set_name":null)"), "invalid type: null, expected a boolean"},
      {with(R"("archived_at":5)"), "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {with(R"("user_recipe_values":{"a":1})"), "invalid type: integer `1`, expected a string"},
      {with(R"("conversation":{})"), "invalid type: map, expected a sequence"},
      // The recipe is read by the recipe model's own rules.
      {with(R"("recipe":{"title":"T"})"), "missing field `description`"},
      {with(R"("recipe":{"title":"T","description":"D","title":"U"})"), "duplicate field `title`"},
      {with(R"("recipe":["1.0.0","T"])"), "invalid length 2, expected struct Recipe with 13 elements"},
      {with(R"("recipe":"T")"), "invalid type: string \"T\", expected struct Recipe"},
      // The model settings are read by the same reader's rules.
      {with(R"("model_config":{"model_name":"m","toolshim":null})"), "invalid type: null, expected a boolean"},
      {with(R"("model_config":{"toolshim":false})"), "missing field `model_name`"},
      {with(R"("model_config":{"model_name":"m"})"), "missing field `toolshim`"},
      {with(R"("model_config":{"model_name":"m","toolshim":false,"max_tokens":2147483648})"),
       "invalid value: integer `2147483648`, expected i32"},
      {with(R"("model_config":{"model_name":"m","toolshim":false,"context_limit":"128000"})"),
       "invalid type: string \"128000\", expected usize"},
      {with(R"("model_config":{"model_name":"m","toolshim":false,"request_params":[]})"),
       "invalid type: sequence, expected a map"},
      {with(R"("model_config":["m",null,null,null,false])"),
       "invalid length 5, expected struct RawModelConfig with 9 elements"},
      {with(R"("model_config":["m",null,null,null,false,null,null,null,null,1])"),
       "trailing characters"},
      {with(R"("model_config":"m")"), "invalid type: string \"m\", expected struct RawModelConfig"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.error) << c.text;
  }
  // This text and the next are spelled out in full because with() already supplies extension_data
  // and message_count, and a second copy would end in the duplicate error instead.
  EXPECT_EQ(read_error(R"({"id":"s","working_dir":"/w","name":"n","created_at":"2025-03-01T09:30:00Z","updated_at":"2025-03-01T09:30:00Z","extension_data":null,"message_count":0})"),
            "invalid type: null, expected struct ExtensionData");
  EXPECT_EQ(read_error(R"({"id":"s","working_dir":"/w","name":"n","created_at":"2025-03-01T09:30:00Z","updated_at":"2025-03-01T09:30:00Z","extension_data":{},"message_count":-1})"),
            "invalid value: integer `-1`, expected u64");
  // The wrong type is reported as soon as the value is met, before the reader would notice that
  // name and the times are absent.
  EXPECT_EQ(read_error(R"({"id":"s","working_dir":5})"), "invalid type: integer `5`, expected path string");
  // The object itself is complete, so the error comes from the check that nothing but whitespace
  // follows it.
  EXPECT_EQ(read_error(with("") + " x"), "trailing characters");
  // Errors read from text carry their place.
  auto positioned = session_from_json_text("{\n\"id\":5}");
  ASSERT_FALSE(positioned);
  // Sixteen elements are given, yet the error says 17. The element at index 16, last_message_at,
  // may be left out, so the first one that cannot be filled is provider_name at index 17.
  EXPECT_EQ(read_error(R"(["s1","/w","n",false,"user","2025-03-01T09:30:00Z","2025-03-01T09:30:00Z",{},{},{},null,null,null,null,null,0])"),
            "invalid length 17, expected struct Session with 24 elements");
  // Lines and columns count from one. On the second line the quoted key takes columns 1 to 4 and
  // the colon column 5, so the position is that of the digit.
  EXPECT_EQ(positioned.error().text(), "invalid type: integer `5`, expected a string at line 2 column 6");
}

TEST(SessionRecordTest, SessionKindAndUsageForms) {
  // Each member read from a parsed value and, unless marked, from text: the error or a
  // check of the record read.
  struct Case {
    std::string member;
    std::string error;  // empty when the read succeeds
    // Set to false where the parsed-value reader words the failure differently from the text
    // reader, which meets the same input as a syntax problem.
    bool from_text = true;
  };
  // The kind must match exactly, so "Acp" and " user" with its leading space are unknown variants.
  // Counters are signed, so -1 is accepted, while 3000000000 exceeds an i32.
  const std::vector<Case> cases{
      {R"("session_type":"hidden")", ""},
      {R"("session_type":{"acp":null})", ""},
      {R"("session_type":{"acp":1})", "invalid type: integer `1`, expected unit"},
      {R"("session_type":{})", "invalid value: map, expected map with a single key", false},
      {R"("session_type":{"user":null,"acp":null})", "invalid value: map, expected map with a single key", false},
      {R"("session_type":{"Acp":null})",
       "unknown variant `Acp`, expected one of `user`, `scheduled`, `sub_agent`, `hidden`, `terminal`, `gateway`, `acp`"},
      {R"("session_type":" user")",
       "unknown variant ` user`, expected one of `user`, `scheduled`, `sub_agent`, `hidden`, `terminal`, `gateway`, `acp`"},
      {R"("session_type":3)", "invalid type: integer `3`, expected string or map"},
      {R"("session_type":["user"])", "invalid type: sequence, expected string or map"},
      {R"("usage":{"total_tokens":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"("usage":{"total_tokens":-1,"input_tokens":10,"output_tokens":null,"extra":{"a":[1]}})", ""},
      // From text the shared reader stops at the sixth element with its syntax error.
      {R"("usage":[1,2,3,4,5,6])", "invalid length 6, expected fewer elements in array", false},
      {R"("usage":[null,null,null,null,null])", ""},
      {R"("usage":[7,null,null,null,-2])", ""},
      {R"("usage":"10")", "invalid type: string \"10\", expected struct Usage"},
      {R"("usage":{"input_tokens":true})", "invalid type: boolean `true`, expected i32"},
      {R"("accumulated_usage":{"output_tokens":[1]})", "invalid type: sequence, expected i32"},
  };
  for (const auto& c : cases) {
    const std::string text = with(c.member);
    auto from_value = session_from_json(Json::parse(text));
    // Collects the outcome of both routes so that one loop applies the same expectation to each.
    std::vector<json::Result<session_record::Session>> reads;
    reads.push_back(std::move(from_value));
    if (c.from_text) {
      reads.push_back(session_from_json_text(text));
    }
    for (const auto& r : reads) {
      // An expected error ends the check for this outcome. The success assertion below must not
      // run on it.
      if (!c.error.empty()) {
        ASSERT_FALSE(r) << c.member;
        EXPECT_EQ(r.error().message(), c.error) << c.member;
        continue;
      }
      ASSERT_TRUE(r) << c.member << ": " << r.error().text();
    }
  }
  auto hidden = session_from_json(Json::parse(with(R"("session_type":"hidden")")));
  EXPECT_EQ(hidden->session_type, session_record::SessionType::Hidden);
  auto counted = session_from_json_text(
      with(R"("usage":{"total_tokens":-1,"input_tokens":10,"output_tokens":null,"extra":{"a":[1]}})"));
  ASSERT_TRUE(counted);
  // Keys are matched by name, so their order in the text does not matter, and the nested "extra"
  // value is passed over without disturbing the counters beside it.
  EXPECT_EQ(counted->usage.input_tokens, 10);
  EXPECT_EQ(counted->usage.total_tokens, -1);
  EXPECT_FALSE(counted->usage.output_tokens || counted->usage.cache_read_input_tokens ||
               counted->usage.cache_write_input_tokens);
  auto positional = session_from_json(Json::parse(with(R"("usage":[7,null,null,null,-2])")));
  ASSERT_TRUE(positional);
  // The array follows the written order of the counters: input, output, total, cache read, cache
  // write. So 7 is the input count and -2, in fifth place, the cache write count.
  EXPECT_EQ(positional->usage.input_tokens, 7);
  EXPECT_FALSE(positional->usage.output_tokens || positional->usage.total_tokens);
  EXPECT_EQ(positional->usage.cache_write_input_tokens, -2);
}

// The byte 0xFF never occurs in UTF-8 and JSON text has to be UTF-8. Writing therefore fails as a
// whole instead of producing a changed path that would read back as another folder.
TEST(SessionRecordTest, WritingRefusesAFolderThatIsNotUtf8) {
  session_record::Session s;
  s.working_dir = "/w/\xFF";
  auto text = session_to_json_text(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "path contains invalid UTF-8 characters");
}

TEST(SessionRecordTest, FlatCountersAreReadWhereTheUsageRecordIsMissing) {
  // The choice is made separately for each of the two records. usage is present, so the flat
  // cache_read_tokens is ignored, while accumulated_usage is absent, so the flat
  // accumulated_input_tokens fills it.
  auto flat = session_from_json_text(with(R"("accumulated_input_tokens":7,"cache_read_tokens":3,"usage":{"input_tokens":1})"));
  ASSERT_TRUE(flat) << flat.error().message();
  EXPECT_EQ(flat->usage.input_tokens, 1);
  EXPECT_FALSE(flat->usage.cache_read_input_tokens);  // the nested record wins
  EXPECT_EQ(flat->accumulated_usage.input_tokens, 7);
  EXPECT_FALSE(flat->accumulated_usage.output_tokens);

  // A flat counter may be null, which reads as unset rather than as an error or zero.
  auto counted = session_from_json_text(with(R"("total_tokens":12,"cache_write_tokens":null)"));
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(counted->usage.total_tokens, 12);
  EXPECT_FALSE(counted->usage.cache_write_input_tokens);
  // Flat counters are type-checked while the text is read, so the wrong type is reported even
  // though the object has no id or any other required member.
  EXPECT_EQ(read_error(R"({"output_tokens":"x"})"), "invalid type: string \"x\", expected i32");
}

}  // namespace
}  // namespace tovan::session
