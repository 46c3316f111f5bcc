// The form an extension's requested schema becomes, and the answer a client result
// stands for.
#include <gtest/gtest.h>

#include <tovan/acp/elicitation_schema.hpp>
#include <tovan/json/json.hpp>

namespace tovan::acp::server::elicitation {
namespace {

Json parse(std::string_view text) { return json::parse(text).value(); }

TEST(ElicitationSchema, FormsAsSent) {
  struct Case {
    const char* requested;
    const char* sent;
  };
  // Each row pairs a requested schema with the form made from it. The first shows what is filled
  // in: an empty schema still gets "type" and "properties". In the second, "zeta" is given before
  // "alpha" but leaves after it, and "x", "enumNames" and "extra" are gone. In the last, "url" is
  // a number and is dropped without being checked.
  const Case cases[] = {
      {R"({})", R"({"type":"object","properties":{}})"},
      // Properties by name, "required" as given, unknown members dropped.
      {R"({"title":"T","required":["zeta"],"extra":1,"properties":{"zeta":{"type":"boolean","default":true,"x":2},
          "alpha":{"type":"string","format":"email","enumNames":["A"],"enum":["a"]}}})",
       R"({"type":"object","title":"T","properties":{"alpha":{"type":"string","format":"email","enum":["a"]},
          "zeta":{"type":"boolean","default":true}},"required":["zeta"]})"},
      // A kind of its own keeps its members, sorted after "type".
      {R"({"type":"object","properties":{"c":{"z":1,"type":"color","a":[true]}}})",
       R"({"type":"object","properties":{"c":{"type":"color","a":[true],"z":1}}})"},
      {R"({"properties":{"m":{"type":"array","items":{"anyOf":[{"title":"T","const":"v","q":0}]},"maxItems":2}}})",
       R"({"type":"object","properties":{"m":{"type":"array","maxItems":2,"items":{"anyOf":[{"const":"v","title":"T"}]}}}})"},
      {R"({"url":5,"properties":{"n":{"type":"integer","minimum":-3,"default":4}}})",
       R"({"type":"object","properties":{"n":{"type":"integer","minimum":-3,"default":4}}})"},
  };
  for (const auto& c : cases) {
    auto sent = decode_form_schema(parse(c.requested));
    ASSERT_TRUE(sent) << c.requested << ": " << sent.error();
    // Both sides are compared as written text, so the order of members is tested too, while the
    // line breaks in the raw literals don't matter.
    EXPECT_EQ(json::write(*sent), json::write(parse(c.sent))) << c.requested;
  }
}

// One bad property refuses the whole schema. A known type must fit its own shape, so the string
// format "phone" is an error, whereas an unknown type such as "color" passes through as sent in
// the test above.
TEST(ElicitationSchema, SchemasNoFormCanBeMadeOf) {
  struct Case {
    const char* requested;
    const char* reason;  // empty: any text
  };
  const Case cases[] = {
      {R"("text")", ""},
      {R"(null)", ""},
      {R"({"type":"array"})", "unknown variant `array`, expected `object`"},
      {R"({"properties":{"p":{"title":"x"}}})", "missing field `type`"},
      {R"({"properties":{"p":{"type":5}}})", "`type` must be a string"},
      {R"({"properties":{"p":{"type":"string","format":"phone"}}})",
       "known elicitation property schema type `string` did not match its schema"},
      {R"({"properties":{"p":{"type":"array","items":{"x":1}}}})",
       "known elicitation property schema type `array` did not match its schema"},
      {R"({"title":3})", ""},
  };
  for (const auto& c : cases) {
    auto sent = decode_form_schema(parse(c.requested));
    ASSERT_FALSE(sent) << c.requested;
    // Looks at the first character, which is the terminating zero for an empty reason; such rows
    // only ask for some non-empty text.
    if (*c.reason) {
      EXPECT_EQ(sent.error(), c.reason) << c.requested;
    } else {
      EXPECT_FALSE(sent.error().empty());
    }
  }
}

TEST(ElicitationSchema, ClientResultsAsAnswers) {
  using conversation::ElicitationAction;
  // The content holds a number, a boolean and a list of strings, and comes back with its keys
  // sorted: n, b, tags becomes b, n, tags.
  auto accepted = answer_from_result(parse(R"({"action":"accept","content":{"n":3,"b":true,"tags":["x","y"]}})"));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->action, ElicitationAction::Accept);
  EXPECT_EQ(json::write(accepted->user_data), R"({"b":true,"n":3,"tags":["x","y"]})");
  auto empty = answer_from_result(parse(R"({"action":"accept"})"));
  ASSERT_TRUE(empty);
  // Accepting without content gives an empty object, so the caller doesn't have to tell missing
  // data from none.
  EXPECT_EQ(empty->user_data, Json::object());
  EXPECT_EQ(answer_from_result(parse(R"({"action":"decline"})"))->action, ElicitationAction::Decline);
  EXPECT_EQ(answer_from_result(parse(R"({"action":"cancel"})"))->action, ElicitationAction::Cancel);
  // An unknown action given as a string counts as a cancel. One that is missing or not a string is
  // an error instead, as the first two texts of the loop show.
  EXPECT_EQ(answer_from_result(parse(R"({"action":"dismiss"})"))->action, ElicitationAction::Cancel);
  // The other two fail on their content: a null value and a list holding a number are refused even
  // though the action is valid.
  for (const char* bad : {R"({})", R"({"action":1})", R"({"action":"accept","content":{"x":null}})",
                          R"({"action":"accept","content":{"x":[1]}})"}) {
    EXPECT_FALSE(answer_from_result(parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace tovan::acp::server::elicitation
