/*
 * Checks how JSON is read into enumerations and tagged records. A table of names gives the
 * variants, and a variant's number is its index in that table: read_tagged finds a tag inside an
 * object or at the head of an array, read_unit_variant takes a bare name or a map with one key,
 * and read_untagged tries whole forms in turn. Record readers built on ObjectReader then take the
 * fields. Messages carry a line and column when the source was text and none when it was a value
 * already in memory.
 */
#include <gtest/gtest.h>

#include "tovan/json/json.hpp"
#include "tovan/base/try.hpp"

namespace tovan::json {
namespace {

// The order matters twice: the switch in Item::from_json goes by these indexes, and the unknown
// variant message lists the names in this order.
constexpr std::string_view kKinds[] = {"text", "thinking", "redactedThinking"};

// A content item tagged by "type".
struct Item {
  std::size_t kind = 0;
  std::string a;
  std::string b;
  // Empty both when the field is absent from an object and when it is null.
  std::optional<Json> meta;

  static Result<Item> from_json(const Node& n) {
    // The tag is settled before any field is read, so a bad tag is reported ahead of missing or
    // mistyped fields.
    TOVAN_TRY(auto tagged, read_tagged(n, "type", "internally tagged enum MessageContentBlock", kKinds));
    Item item;
    item.kind = tagged.variant;
    switch (tagged.variant) {
      case 0: {
        // The reader starts after the tag, which is neither an unknown field nor counted in an
        // array's length. The order of the calls below is also the order of the elements in the
        // array form.
        ObjectReader r = tagged.fields("struct TextContent");
        item.a = r.required<std::string>("text");
        item.meta = r.optional("_meta", object_value);
        // The field calls return plain values even when a field is missing or of the wrong type;
        // the error comes out of finish, so the item must not be used before it.
        TOVAN_TRY_VOID(r.finish());
        break;
      }
      case 1: {
        ObjectReader r = tagged.fields("struct ThinkingContentBlock");
        // For ["thinking","a","b"] this takes "a" and the next call "b"; swapping the two lines
        // would swap the fields of array input.
        item.a = r.required<std::string>("thinking");
        item.b = r.required<std::string>("signature");
        TOVAN_TRY_VOID(r.finish());
        break;
      }
      // Index 2, the one left over in kKinds. A name added to that table would land here unless it
      // gets a case of its own.
      default: {
        ObjectReader r = tagged.fields("struct RedactedThinkingContentBlock");
        item.a = r.required<std::string>("data");
        TOVAN_TRY_VOID(r.finish());
      }
    }
    return item;
  }
};

std::string item_error(std::string_view text) {
  auto r = from_text<Item>(text);
  return r ? "ok" : r.error().text();
}

std::string item_value_error(std::string_view text) {
  // The library parses the text first, so the reader sees a value with no source positions and its
  // messages end without a line and column.
  auto r = from_value<Item>(Json::parse(text));
  return r ? "ok" : r.error().text();
}

TEST(Tagged, TagMayStandAnywhere) {
  // The tag comes last here, after a field the record does not know, which is skipped.
  auto last = from_text<Item>(R"({"text":"hi","extra":[1,2],"type":"text"})");
  ASSERT_TRUE(last.has_value()) << last.error().text();
  EXPECT_EQ(last->kind, 0u);
  EXPECT_EQ(last->a, "hi");
  auto positional = from_text<Item>(R"(["thinking","a","b"])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_EQ(positional->kind, 1u);
  EXPECT_EQ(positional->b, "b");
  auto with_null = from_text<Item>(R"(["text","hi",null])");
  ASSERT_TRUE(with_null.has_value());
  EXPECT_FALSE(with_null->meta.has_value());
}

TEST(Tagged, Texts) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // A wrong value is reported at its last byte, a repeated key at that key's closing quote, and a
  // missing field at the end of the object or array, where its absence is certain. In the array
  // form an optional field still needs its place: ["text","hi"] is refused with length 1, while
  // ["text","hi",null] is read.
  const Case cases[] = {
      {R"({"type":"Text","text":"hi"})",
       "unknown variant `Text`, expected one of `text`, `thinking`, `redactedThinking` at line 1 column 14"},
      {R"({"type":1,"text":"hi"})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"({"text":"hi"})", "missing field `type` at line 1 column 13"},
      {R"({"type":"text","text":"x","type":"text"})", "duplicate field `type` at line 1 column 32"},
      // The bad tag is met before the repeat.
      {R"({"type":"x","type":"text"})",
       "unknown variant `x`, expected one of `text`, `thinking`, `redactedThinking` at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected internally tagged enum MessageContentBlock at line 1 column 1"},
      {R"({"type":"text"})", "missing field `text` at line 1 column 15"},
      {R"({"type":"text","text":null})", "invalid type: null, expected a string at line 1 column 26"},
      {R"({"type":"text","text":"a","_meta":5})", "invalid type: integer `5`, expected a map at line 1 column 35"},
      {R"({"type":"text","text":"a","text":"b"})", "duplicate field `text` at line 1 column 32"},
      {R"({"type":"thinking","thinking":"x"})", "missing field `signature` at line 1 column 34"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"(["thinking","a"])", "invalid length 1, expected struct ThinkingContentBlock with 2 elements at line 1 column 16"},
      {R"(["thinking","a","b","c"])", "invalid length 3, expected 2 elements in sequence at line 1 column 24"},
      {R"(["redactedThinking"])",
       "invalid length 0, expected struct RedactedThinkingContentBlock with 1 element at line 1 column 20"},
      {R"(["redactedThinking","a","b"])", "invalid length 2, expected 1 element in sequence at line 1 column 28"},
      {R"(["text","hi"])", "invalid length 1, expected struct TextContent with 2 elements at line 1 column 13"},
  };
  for (const Case& c : cases) EXPECT_EQ(item_error(c.text), c.expected) << c.text;
  EXPECT_EQ(item_value_error(R"(["thinking","a","b","c"])"), "invalid length 3, expected 2 elements in sequence");
}

constexpr std::string_view kActions[] = {"toolConfirmation", "elicitation", "elicitationResponse",
                                         "toolConfirmationResponse"};

TEST(Tagged, IndexTags) {
  TagOptions options;
  // Lets a tag be given as a number. Without it an integer tag is a wrong type, as {"type":1} is
  // above.
  options.accept_index = true;
  auto tag = [&](std::string_view text) -> std::string {
    auto doc = Document::parse(text);
    // ASSERT_TRUE returns from the function without a value, so it cannot be used in a lambda that
    // returns a string.
    EXPECT_TRUE(doc.has_value());
    auto r = read_tagged(doc->root(), "actionType", "internally tagged enum ActionRequiredData", kActions, options);
    return r ? std::to_string(r->variant) : r.error().text();
  };
  EXPECT_EQ(tag(R"({"id":"q","actionType":1})"), "1");
  EXPECT_EQ(tag(R"([3,"x"])"), "3");
  // With four names the indexes run from 0 to 3. A 4 has the right type but is out of range, hence
  // invalid value; -1 and 1.0 are wrong types, even though 1.0 equals a valid index.
  EXPECT_EQ(tag(R"({"actionType":4})"), "invalid value: integer `4`, expected variant index 0 <= i < 4 at line 1 column 15");
  EXPECT_EQ(tag(R"({"actionType":-1})"), "invalid type: integer `-1`, expected variant identifier at line 1 column 16");
  EXPECT_EQ(tag(R"({"actionType":1.0})"),
            "invalid type: floating point `1.0`, expected variant identifier at line 1 column 17");
  // Names are compared exactly, with no change of case or style.
  EXPECT_EQ(tag(R"({"actionType":"tool_confirmation"})"),
            "unknown variant `tool_confirmation`, expected one of `toolConfirmation`, `elicitation`, "
            "`elicitationResponse`, `toolConfirmationResponse` at line 1 column 33");
}

constexpr std::string_view kPermissions[] = {"always_allow", "allow_once", "cancel", "deny_once", "always_deny"};
constexpr std::string_view kInputTypes[] = {"string", "number", "boolean", "date", "file", "select"};

TEST(UnitVariant, StringAndSingleKeyMapForms) {
  // Gives the index as text or the error, so both outcomes fit one comparison. Reading from a
  // value keeps positions out of the messages.
  auto read = [](std::string_view text, Names names, UnitVariantOptions options = {}) -> std::string {
    auto v = Json::parse(text);
    auto r = read_unit_variant(Node(v), names, options);
    return r ? std::to_string(*r) : r.error().text();
  };
  EXPECT_EQ(read(R"("allow_once")", kPermissions), "1");
  // A map whose single key is the name and whose value is null means the same as the bare name.
  EXPECT_EQ(read(R"({"cancel":null})", kPermissions), "2");
  EXPECT_EQ(read(R"("Allow_Once")", kPermissions),
            "unknown variant `Allow_Once`, expected one of `always_allow`, `allow_once`, `cancel`, `deny_once`, "
            "`always_deny`");
  EXPECT_EQ(read(R"({"cancel":1})", kPermissions), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read(R"(1)", kPermissions), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(read(R"(null)", kPermissions), "invalid type: null, expected string or map");
  EXPECT_EQ(read(R"(["auto"])", kPermissions), "invalid type: sequence, expected string or map");
  // With no key or with two there is no telling which name is meant, so the map itself is refused
  // before any name is looked up.
  EXPECT_EQ(read(R"({})", kPermissions), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"({"cancel":null,"deny_once":null})", kPermissions),
            "invalid value: map, expected map with a single key");
  // The name is matched before the value is looked at.
  EXPECT_EQ(read(R"({"text":5})", kInputTypes),
            "unknown variant `text`, expected one of `string`, `number`, `boolean`, `date`, `file`, `select`");
  EXPECT_EQ(read(R"({"file":{}})", kInputTypes), "invalid type: map, expected unit");
  EXPECT_EQ(read(R"({"file":true})", kInputTypes), "invalid type: boolean `true`, expected unit");
  UnitVariantOptions lenient;
  // Allows {} in place of null as the value under the name; an empty array is still refused.
  lenient.empty_map_is_unit = true;
  EXPECT_EQ(read(R"({"file":{}})", kInputTypes, lenient), "4");
  EXPECT_EQ(read(R"({"file":[]})", kInputTypes, lenient), "invalid type: sequence, expected unit");
  // An enumeration whose readers name a null otherwise says so for the null alone.
  const UnitVariantOptions unit_word{.null_word = "unit value"};
  EXPECT_EQ(read(R"(null)", kPermissions, unit_word), "invalid type: unit value, expected string or map");
  EXPECT_EQ(read(R"(1)", kPermissions, unit_word), "invalid type: integer `1`, expected string or map");
  // The null inside the map still counts as unit; the other word is just for naming a null in a
  // message.
  EXPECT_EQ(read(R"({"cancel":null})", kPermissions, unit_word), "2");
}

TEST(UnitVariant, ExpectedNameLists) {
  // The wording depends on the number of names: one stands alone, two are joined by "or", and
  // three or more follow "one of".
  constexpr std::string_view one[] = {"Shell"};
  constexpr std::string_view two[] = {"user", "assistant"};
  EXPECT_EQ(unknown_variant("x", one), "unknown variant `x`, expected `Shell`");
  EXPECT_EQ(unknown_variant("system", two), "unknown variant `system`, expected `user` or `assistant`");
  EXPECT_EQ(unknown_variant("", kKinds), "unknown variant ``, expected one of `text`, `thinking`, `redactedThinking`");
}

// The status wrapper of a tool outcome: {"status", "value"} or {"status", "error"}.
struct Outcome {
  // Kept as read and not matched against the form: a status of "error" beside a value is still
  // read as a success.
  std::string status;
  std::optional<Json> value;
  std::optional<std::string> error;
};

Result<Outcome> read_outcome(const Node& n) {
  auto success = [](const Node& node) -> Result<Outcome> {
    ObjectReader r(node, "struct Success");
    Outcome o;
    o.status = r.required<std::string>("status");
    o.value = r.required("value", object_value);
    return r.finish(std::move(o));
  };
  auto failure = [](const Node& node) -> Result<Outcome> {
    ObjectReader r(node, "struct Failure");
    Outcome o;
    o.status = r.required<std::string>("status");
    o.error = r.required<std::string>("error");
    return r.finish(std::move(o));
  };
  // The order of the two readers decides when both would fit, so success wins.
  return read_untagged<Outcome>(n, "ResultFormat", success, failure);
}

TEST(Untagged, FirstFittingFormWins) {
  // Has what both forms need. The success form is tried first and skips the "error" field as
  // unknown.
  auto ok = from_text_with(R"({"error":"x","status":"error","value":{}})", read_outcome);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->value.has_value());
  auto failure = from_text_with(R"({"status":"error","error":"boom"})", read_outcome);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->error, "boom");
  // Success lacks its value and failure needs a string, so neither fits. The reasons of the single
  // attempts are dropped, and the position is the end of the object, column 37.
  EXPECT_EQ(from_text_with(R"({"status":"error","error":{"code":1}})", read_outcome).error().text(),
            "data did not match any variant of untagged enum ResultFormat at line 1 column 37");
  EXPECT_EQ(read_outcome(Node(Json::parse("[]"))).error().text(),
            "data did not match any variant of untagged enum ResultFormat");
}

// Must stay in the order of kRoles, since enum_reader is given just the names and turns the index
// into the enumerator.
enum class Role { user, assistant };
constexpr std::string_view kRoles[] = {"user", "assistant"};

struct Said {
  Role role = Role::user;
  static Result<Said> from_json(const Node& n) {
    ObjectReader r(n, "struct Said");
    Said s;
    s.role = r.required("role", enum_reader<Role>(kRoles));
    return r.finish(s);
  }
};

TEST(UnitVariant, EnumFieldsInRecords) {
  EXPECT_EQ(from_text<Said>(R"({"role":"assistant"})")->role, Role::assistant);
  EXPECT_EQ(from_text<Said>(R"({"role":{"user":null}})")->role, Role::user);
  // The position is that of the name itself: the end of the string, or in the map form the closing
  // quote of the key.
  EXPECT_EQ(from_text<Said>(R"({"role":"User"})").error().text(),
            "unknown variant `User`, expected `user` or `assistant` at line 1 column 14");
  EXPECT_EQ(from_text<Said>(R"({"role":{"admin":null}})").error().text(),
            "unknown variant `admin`, expected `user` or `assistant` at line 1 column 16");
}

}  // namespace
}  // namespace tovan::json
