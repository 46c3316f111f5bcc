/*
 * Checks how records are decoded through ObjectReader, from JSON text and from parsed values.
 * Small sample records declare their fields in from_json and end with finish(), and the tests
 * compare the results or the exact error texts. Errors from text carry a line and column; those
 * from a value do not. The object form goes by key and the array form by the order of the reads,
 * so reordering the reads in a sample record changes what its array tests mean.
 */
#include <gtest/gtest.h>

#include "tovan/json/json.hpp"
#include "tovan/base/try.hpp"

namespace tovan::json {
namespace {

constexpr std::string_view kCostSources[] = {"provider_reported", "estimated"};

// Yields an index into kCostSources, so "estimated" is 1.
Result<std::size_t> read_cost_source(const Node& n) { return read_unit_variant(n, kCostSources); }

// A usage record: four optional fields that the array form must hold, then a flag that
// it may leave off.
struct Usage {
  std::optional<std::int32_t> input;
  std::optional<double> cost;
  std::optional<std::size_t> cost_source;
  std::optional<std::uint64_t> elapsed;
  bool compaction = false;

  // The reads are not checked one by one: a failure comes out of finish(), which therefore has to
  // run before the record is returned. The read order also fixes the array positions, from
  // inputTokens at 0 to isCompaction at 4.
  static Result<Usage> from_json(const Node& n) {
    ObjectReader r(n, "struct Usage");
    Usage u;
    u.input = r.optional<std::int32_t>("inputTokens");
    u.cost = r.optional<double>("cost");
    u.cost_source = r.optional("costSource", read_cost_source);
    u.elapsed = r.optional<std::uint64_t>("elapsedMs");
    u.compaction = r.defaulted<bool>("isCompaction", false);
    TOVAN_TRY_VOID(r.finish());
    return u;
  }
};

struct Inference {
  std::string provider;
  std::string requested;
  std::optional<std::string> resolved;
  std::optional<Usage> usage;

  static Result<Inference> from_json(const Node& n) {
    ObjectReader r(n, "struct InferenceMetadata");
    Inference out;
    out.provider = r.required<std::string>("provider");
    out.requested = r.required<std::string>("requestedModel");
    out.resolved = r.optional<std::string>("resolvedModel");
    // The default covers a missing key and the optional type covers null, so both leave usage
    // unset.
    out.usage = r.defaulted<std::optional<Usage>>("usage", std::nullopt);
    TOVAN_TRY_VOID(r.finish());
    return out;
  }
};

// Returns "ok" or the full error text, so that a table row can hold either outcome as one string.
std::string text_error(std::string_view text) {
  auto r = from_text<Inference>(text);
  return r ? "ok" : r.error().text();
}

std::string usage_error(std::string_view text) {
  auto r = from_text<Usage>(text);
  return r ? "ok" : r.error().text();
}

// Decodes by way of a parsed value instead of straight from text, which is why its errors have no
// position. The text itself must parse, or the expectation fails before decoding.
std::string value_error(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = from_value<Usage>(*v);
  return r ? "ok" : r.error().text();
}

// The unknown key x appears twice without an error: repeats matter just for keys that the record
// reads.
TEST(ObjectReader, ReadsFieldsInAnyOrderAndSkipsUnknownKeys) {
  auto r = from_text<Inference>(
      R"({"extra":[1,{"a":2}],"requestedModel":"m","x":1,"x":2,"provider":"p","usage":{"isCompaction":true}})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->provider, "p");
  EXPECT_EQ(r->requested, "m");
  EXPECT_FALSE(r->resolved.has_value());
  ASSERT_TRUE(r->usage.has_value());
  EXPECT_TRUE(r->usage->compaction);

  // An empty string satisfies a required field, and null leaves an optional one unset.
  auto nulls = from_text<Inference>(R"({"provider":"","requestedModel":"m","resolvedModel":null,"usage":null})");
  ASSERT_TRUE(nulls.has_value());
  EXPECT_EQ(nulls->provider, "");
  EXPECT_FALSE(nulls->resolved.has_value());
  EXPECT_FALSE(nulls->usage.has_value());
}

TEST(ObjectReader, RecordTextsWithPositions) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The columns follow a pattern. A bad scalar is reported at its last character, so null starting
  // at column 13 gives 16, and a bad container at its opening bracket. A missing field is reported
  // at the closing brace, and a duplicate at the closing quote of the repeated key.
  const Case cases[] = {
      {"{}", "missing field `provider` at line 1 column 2"},
      {R"({"requestedModel":"m"})", "missing field `provider` at line 1 column 22"},
      {R"({"provider":"p"})", "missing field `requestedModel` at line 1 column 16"},
      // A value error or a repeat earlier in the text wins over a missing field.
      {R"({"provider":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"provider":null,"requestedModel":"m"})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"provider":"p","provider":"q"})", "duplicate field `provider` at line 1 column 26"},
      // The first value is read before the repeat is met.
      {R"({"provider":1,"provider":"q","requestedModel":"m"})",
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"provider":"p","requestedModel":"m","provider":1})", "duplicate field `provider` at line 1 column 47"},
      {R"({"requestedModel":[],"provider":{}})", "invalid type: sequence, expected a string at line 1 column 19"},
      {R"({"provider":"p","requestedModel":"m","usage":5})",
       "invalid type: integer `5`, expected struct Usage at line 1 column 46"},
      {"{\n  \"provider\": \"p\",\n  \"requestedModel\": 5\n}",
       "invalid type: integer `5`, expected a string at line 3 column 21"},
      {"\"text\"", "invalid type: string \"text\", expected struct InferenceMetadata at line 1 column 6"},
      {"null", "invalid type: null, expected struct InferenceMetadata at line 1 column 4"},
      {R"({"provider":"p","requestedModel":"m"} x)", "trailing characters at line 1 column 39"},
      // A record failure is reported before the text after it.
      {R"({"provider":"p"} x)", "missing field `requestedModel` at line 1 column 16"},
      {R"({"provider":"p",})", "trailing comma at line 1 column 17"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error(c.text), c.expected) << c.text;
}

TEST(ObjectReader, ValueTexts) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // A number of the right kind but out of range is an invalid value: 2147483648 is one above the
  // largest i32. A number written with a point or exponent is an invalid type for an integer, even
  // 12.0, and the message shows it as the writer would, so 1e3 appears as 1000.0. In the last row
  // the snake_case keys are unknown to the record, so their odd values are skipped.
  const Case cases[] = {
      {R"({"inputTokens":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 25"},
      {R"({"inputTokens":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 26"},
      {R"({"inputTokens":12.0})", "invalid type: floating point `12.0`, expected i32 at line 1 column 19"},
      {R"({"inputTokens":1e3})", "invalid type: floating point `1000.0`, expected i32 at line 1 column 18"},
      {R"({"inputTokens":"12"})", "invalid type: string \"12\", expected i32 at line 1 column 19"},
      {R"({"inputTokens":true})", "invalid type: boolean `true`, expected i32 at line 1 column 19"},
      {R"({"inputTokens":{}})", "invalid type: map, expected i32 at line 1 column 16"},
      {R"({"elapsedMs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"({"elapsedMs":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 16"},
      {R"({"cost":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 11"},
      {R"({"isCompaction":null})", "invalid type: null, expected a boolean at line 1 column 20"},
      {R"({"costSource":"Estimated"})",
       "unknown variant `Estimated`, expected `provider_reported` or `estimated` at line 1 column 25"},
      {R"({"costSource":{"estimated":1}})", "invalid type: integer `1`, expected unit at line 1 column 28"},
      {R"({"costSource":{}})", "invalid value: map, expected map with a single key at line 1 column 15"},
      {R"({"costSource":7})", "invalid type: integer `7`, expected string or map at line 1 column 15"},
      {R"({"inputTokens":-1,"elapsedMs":18446744073709551615,"cost":1,"costSource":{"estimated":null}})", "ok"},
      {R"({"input_tokens":"x","cost_source":[]})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(usage_error(c.text), c.expected) << c.text;

  // An integer is accepted for a double field, and the largest 64-bit unsigned value survives
  // without passing through a double.
  auto u = from_text<Usage>(R"({"cost":1,"costSource":"estimated","elapsedMs":18446744073709551615})");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(*u->cost, 1.0);
  EXPECT_EQ(*u->cost_source, 1u);
  EXPECT_EQ(*u->elapsed, 18446744073709551615ULL);
}

TEST(ObjectReader, PositionalForm) {
  // Four elements are enough because the fifth field, isCompaction, has a default; the null at
  // position 1 leaves cost unset.
  auto u = from_text<Usage>(R"([1,null,"estimated",100])");
  ASSERT_TRUE(u.has_value()) << u.error().text();
  EXPECT_EQ(*u->input, 1);
  EXPECT_FALSE(u->cost.has_value());
  EXPECT_FALSE(u->compaction);
  auto full = from_text<Usage>(R"([1,null,"estimated",100,true])");
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->compaction);

  // The array ends before elapsedMs at position 3. That field is optional, but in this form it
  // still has to be present, so the reported length is 3.
  EXPECT_EQ(usage_error("[1,2,null]"), "invalid length 3, expected struct Usage with 5 elements at line 1 column 10");
  EXPECT_EQ(usage_error("[]"), "invalid length 0, expected struct Usage with 5 elements at line 1 column 2");
  EXPECT_EQ(usage_error(R"(["x"])"), "invalid type: string \"x\", expected i32 at line 1 column 4");
  // Too long: the text road stops at the first extra element, a value reports the length.
  EXPECT_EQ(usage_error("[1,2,null,3,false, 9]"), "trailing characters at line 1 column 20");
  // Here the number is the actual size of the array, six elements for five fields.
  EXPECT_EQ(value_error("[1,2,null,3,false,9]"), "invalid length 6, expected fewer elements in array");
  // The first field out of reach is costSource at position 2, hence length 2.
  EXPECT_EQ(value_error("[1,2]"), "invalid length 2, expected struct Usage with 5 elements");
}

// A record whose array form may leave off a defaulted field in the middle but not the
// optional field after it: the length error names the position of that field.
struct Gapped {
  std::string id;
  bool flag = false;
  std::optional<std::string> note;
  // Position 1 may be left off because of its default, while position 2 may not, although it is
  // optional.
  static Result<Gapped> from_json(const Node& n) {
    ObjectReader r(n, "struct Gapped");
    Gapped g;
    g.id = r.required<std::string>("id");
    g.flag = r.defaulted<bool>("flag", false);
    g.note = r.optional<std::string>("note");
    TOVAN_TRY_VOID(r.finish());
    return g;
  }
};

TEST(ObjectReader, PositionalLengthNamesTheFirstFieldThatCannotBeLeftOff) {
  // The array holds one element, yet the error says length 2: flag at position 1 takes its
  // default, and note at position 2 is the first field that fails. The column, 5, is that of the
  // closing bracket.
  auto r = from_text<Gapped>(R"(["a"])");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "invalid length 2, expected struct Gapped with 3 elements at line 1 column 5");
  auto ok = from_text<Gapped>(R"(["a",true,null])");
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->flag);
}

// The same record under a form whose array may end before optional fields too: only
// a required field that the array does not reach fails, named by its position.
struct Trailing {
  std::string id;
  bool flag = false;
  std::optional<std::string> note;
  std::string text;
  static Result<Trailing> from_json(const Node& n) {
    // optional_may_end extends to optional fields what defaulted ones can already do, namely lie
    // beyond the end of the array. The required text comes last so that a short array still has
    // something to fail on.
    ObjectReader r(n, "struct Trailing", RecordForm{.optional_may_end = true});
    Trailing t;
    t.id = r.required<std::string>("id");
    t.flag = r.defaulted<bool>("flag", false);
    t.note = r.optional<std::string>("note");
    t.text = r.required<std::string>("text");
    TOVAN_TRY_VOID(r.finish());
    return t;
  }
};

// With a single optional field and this form, an empty array is a complete record.
struct Tail {
  std::optional<std::string> format;
  static Result<Tail> from_json(const Node& n) {
    ObjectReader r(n, "struct Tail", RecordForm{.optional_may_end = true});
    Tail t;
    t.format = r.optional<std::string>("format");
    TOVAN_TRY_VOID(r.finish());
    return t;
  }
};

TEST(ObjectReader, ArrayMayEndBeforeOptionalFieldsWhenTheFormSaysSo) {
  struct Case {
    std::string_view text;
    std::string_view expected;  // the note, or the error
  };
  // Both ["a",true] and ["a"] report length 3, because flag and note are passed over and text at
  // position 3 is the first field to fail. The empty array fails at once on id, at position 0. A
  // fifth element is refused with the real length, 5.
  const Case cases[] = {
      {R"(["a",true,null,"t"])", "none"},
      {R"(["a",true,"n","t"])", "n"},
      // Ending before the optional field is fine for it, not for the required one after.
      {R"(["a",true])", "invalid length 3, expected struct Trailing with 4 elements"},
      {R"(["a"])", "invalid length 3, expected struct Trailing with 4 elements"},
      {R"([])", "invalid length 0, expected struct Trailing with 4 elements"},
      {R"(["a",true,null,"t",1])", "invalid length 5, expected fewer elements in array"},
      // Null is no value for the defaulted field, whatever the form.
      {R"(["a",null,null,"t"])", "invalid type: null, expected a boolean"},
      {R"({"id":"a","text":"t"})", "none"},
  };
  for (const Case& c : cases) {
    // Decoding from a plain value keeps line and column out of the expected texts.
    auto v = Json::parse(c.text);
    auto r = from_value<Trailing>(v);
    const std::string got = r ? r->note.value_or("none") : r.error().text();
    EXPECT_EQ(got, c.expected) << c.text;
  }
  // The form lets an array fall short, not run over: [] is accepted, while two elements for one
  // field are refused below.
  auto empty = from_value<Tail>(Json::parse("[]"));
  ASSERT_TRUE(empty.has_value()) << empty.error().text();
  EXPECT_FALSE(empty->format.has_value());
  EXPECT_EQ(from_value<Tail>(Json::parse(R"(["openai"])"))->format, "openai");
  EXPECT_EQ(from_value<Tail>(Json::parse(R"(["openai",1])")).error().text(),
            "invalid length 2, expected fewer elements in array");
}

// Shows that a value decoded without its text gives bare messages, and that null_word replaces the
// word null in them.
TEST(ObjectReader, ValueRoadHasNoPositionsAndOptionalNullWord) {
  EXPECT_EQ(value_error(R"({"inputTokens":"12"})"), "invalid type: string \"12\", expected i32");
  Json null_value;
  EXPECT_EQ(from_value<Usage>(null_value).error().text(), "invalid type: null, expected struct Usage");
  DecodeOptions options;
  options.null_word = "unit value";
  EXPECT_EQ(from_value<Usage>(null_value, &options).error().text(),
            "invalid type: unit value, expected struct Usage");
  // The option reaches the fields as well as the record itself: the null inside isCompaction is
  // also called a unit value.
  EXPECT_EQ(from_value<Usage>(Json::parse(R"({"isCompaction":null})"), &options).error().text(),
            "invalid type: unit value, expected a boolean");
}

TEST(ObjectReader, AliasesShareOneField) {
  struct Named {
    std::string name;
    static Result<Named> from_json(const Node& n) {
      ObjectReader r(n, "struct Named");
      Named out;
      // Either key fills the field. The first one listed stands for it in messages, so giving both
      // is a duplicate of `name` even though the repeated key in the text is description.
      out.name = r.required<std::string>(Keys{"name", "description"});
      TOVAN_TRY_VOID(r.finish());
      return out;
    }
  };
  EXPECT_EQ(from_text<Named>(R"({"description":"d"})")->name, "d");
  EXPECT_EQ(from_text<Named>(R"({"name":"a","description":"b"})").error().text(),
            "duplicate field `name` at line 1 column 25");
  EXPECT_EQ(from_text<Named>("{}").error().text(), "missing field `name` at line 1 column 2");
}

// The reader is used directly here, without a record type, to collect the members that were not
// read.
TEST(ObjectReader, RemainingEntriesAreThoseNoFieldAskedFor) {
  auto doc = Document::parse(R"({"a":1,"b":2,"c":3,"a":4})");
  ASSERT_TRUE(doc.has_value());
  ObjectReader r(doc->root(), "struct X");
  EXPECT_EQ(r.optional<int>("b"), 2);
  std::vector<std::string> keys;
  // What is left comes in text order with repeats kept: a, c, a. The second a is no duplicate
  // error, since no field claimed that key, and finish() still succeeds. The read of b has to come
  // first, or b would be among the remaining entries.
  for (const Member& m : r.remaining()) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c", "a"}));
  EXPECT_TRUE(r.finish().has_value());
}

TEST(ObjectReader, ArrayFormCanBeRefused) {
  auto v = Json::parse("[1]");
  RecordForm form;
  // Turns off the array form, so [1] is refused as a sequence. No field is read, which shows that
  // finish() alone reports a node of the wrong shape.
  form.positional = false;
  ObjectReader r(Node(v), "struct ExtensionData", form);
  EXPECT_EQ(r.finish().error().text(), "invalid type: sequence, expected struct ExtensionData");
}

TEST(ObjectReader, ContainersOfFields) {
  struct Holder {
    std::vector<std::int32_t> counts;
    std::map<std::string, Json> ops;
    static Result<Holder> from_json(const Node& n) {
      ObjectReader r(n, "struct Holder");
      Holder h;
      h.counts = r.required<std::vector<std::int32_t>>("counts");
      // A missing ops gives an empty map, but a value of another type is still an error, as the
      // last case below shows.
      h.ops = r.defaulted<std::map<std::string, Json>>("ops", {});
      TOVAN_TRY_VOID(r.finish());
      return h;
    }
  };
  // A repeated key inside a map is not an error, unlike a repeated record field: the later b
  // replaces the earlier, leaving two entries and {"y":2} under b.
  auto h = from_text<Holder>(R"({"counts":[1,-2],"ops":{"b":{},"a":{"x":1},"b":{"y":2}}})");
  ASSERT_TRUE(h.has_value()) << h.error().text();
  EXPECT_EQ(h->counts, (std::vector<std::int32_t>{1, -2}));
  ASSERT_EQ(h->ops.size(), 2u);
  EXPECT_EQ(write(h->ops["b"]), R"({"y":2})");
  // The failure is placed at the offending element, not at the array: column 16 is the closing
  // quote of "2".
  EXPECT_EQ(from_text<Holder>(R"({"counts":[1,"2"]})").error().text(),
            "invalid type: string \"2\", expected i32 at line 1 column 16");
  EXPECT_EQ(from_text<Holder>(R"({"counts":null})").error().text(),
            "invalid type: null, expected a sequence at line 1 column 14");
  EXPECT_EQ(from_text<Holder>(R"({"counts":[],"ops":[]})").error().text(),
            "invalid type: sequence, expected a map at line 1 column 20");
}

TEST(ObjectReader, WrappedErrorKeepsThePositionInItsText) {
  auto r = from_text<Inference>(R"({"provider":"p"})");
  ASSERT_FALSE(r.has_value());
  // The prefix carries its own colon and space, because the texts are joined as they stand.
  const Error wrapped = r.error().wrapped("Failed to deserialize MessageContent: ");
  EXPECT_EQ(wrapped.text(), "Failed to deserialize MessageContent: missing field `requestedModel` at line 1 column 16");
  // The position has become part of the message and is no longer held separately. Converting with
  // to_error leaves the text unchanged, so line and column appear once.
  EXPECT_FALSE(wrapped.position().has_value());
  EXPECT_EQ(to_error(wrapped).message(), wrapped.text());
}

}  // namespace
}  // namespace tovan::json
