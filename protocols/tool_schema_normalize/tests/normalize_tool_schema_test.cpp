/*
 * Puts small schemas through the whole normalisation, then checks the depth bound and the
 * reference collector separately. Each table row is parsed, normalised and written back, and both
 * the text and the returned flag must match. Because written text is compared, a row also fixes
 * the order of keys, which follows from how keys are removed and appended. Rows that expect no
 * change matter as much as the others: they mark where a rewrite would alter what the schema
 * accepts or lose a definition still in use.
 */
#include "tovan/tool_schema_normalize/normalize_tool_schema.hpp"

#include <gtest/gtest.h>

#include "tovan/json/json.hpp"

namespace tovan::tool_schema_normalize {
namespace {

// The fields are views, so any string built at run time for a row must outlive the table.
struct Case {
  std::string_view name;
  std::string_view input;
  std::string_view output;  // empty: unchanged
  bool changed;
};

// The description comes last here, which shows in the results: a bare reference takes all three
// keys in this order, while a reference with its own description keeps that key in front.
constexpr std::string_view kRG = R"({"type":"string","enum":["r","g"],"description":"A colour"})";

TEST(NormalizeToolSchema, CasesWithExactKeyOrder) {
  // One definition is used twice, with a sibling description and without, so a single row covers
  // both the joined text "Pick. A colour" and the plain copy. With both references gone, "$defs"
  // disappears.
  const std::string color_ref =
      std::string(R"({"type":"object","properties":{"c":{"$ref":"#/$defs/Color","description":"Pick"},)"
                  R"("d":{"$ref":"#/$defs/Color"}},"$defs":{"Color":)") +
      std::string(kRG) + "}}";
  // The same two references under draft-07. The one with a sibling must stay, and it alone keeps
  // the definition from being pruned although the other was inlined.
  const std::string color_ref_draft7 =
      std::string(R"({"$schema":"http://json-schema.org/draft-07/schema#","properties":{)"
                  R"("c":{"$ref":"#/$defs/Color","description":"Pick"},"d":{"$ref":"#/$defs/Color"}},)"
                  R"("$defs":{"Color":)") +
      std::string(kRG) + "}}";
  // Orders in the expected texts can be traced by hand. In the swap removal row the keys are
  // oneOf, title, description; removing oneOf moves description to the front, then type and enum
  // are appended, giving description, title, type, enum. In the pruning row the keys are $defs,
  // type, title; removing $defs moves title to the front. The last row shows that the walk enters
  // "$defs" too: W is no enumeration and stays referenced, but the reference to E inside it is
  // inlined, after which E is dropped.
  const Case cases[] = {
      {"union with descriptions",
       R"({"description":"Colour","oneOf":[{"const":"red","type":"string","description":"warm"},)"
       R"({"const":"blue","type":"string"}]})",
       R"({"description":"Colour. One of: red: warm","type":"string","enum":["red","blue"]})", true},
      {"swap removal moves the last key into the union's place",
       R"({"oneOf":[{"const":"a","type":"string","description":"x"}],"title":"T","description":"D"})",
       R"({"description":"D. One of: a: x","title":"T","type":"string","enum":["a"]})", true},
      {"no descriptions anywhere", R"({"anyOf":[{"const":"a","type":"string"}],"title":"T"})",
       R"({"title":"T","type":"string","enum":["a"]})", true},
      {"anyOf repeats keep the first", R"({"anyOf":[{"const":"a","type":"string","description":"1"},)"
       R"({"const":"b","type":"string"},{"const":"a","type":"string","description":"2"}]})",
       R"({"type":"string","enum":["a","b"],"description":"One of: a: 1"})", true},
      {"oneOf repeats abandon", R"({"oneOf":[{"const":"a","type":"string"},{"const":"a","type":"string"}]})", "",
       false},
      {"alternative with a title", R"({"oneOf":[{"const":"a","type":"string","title":"A"}]})", "", false},
      {"alternative without type", R"({"oneOf":[{"const":"a"}]})", "", false},
      {"alternative of another type", R"({"oneOf":[{"const":"a","type":"number"}]})", "", false},
      {"constant that is no text", R"({"oneOf":[{"const":1,"type":"string"}]})", "", false},
      {"node of another type", R"({"type":"integer","oneOf":[{"const":"a","type":"string"}]})", "", false},
      {"node with an enum", R"({"enum":["x"],"oneOf":[{"const":"a","type":"string"}]})", "", false},
      {"empty union", R"({"oneOf":[]})", "", false},
      {"oneOf collapses, anyOf then has an enum beside it",
       R"({"oneOf":[{"const":"a","type":"string"}],"anyOf":[{"const":"b","type":"string"}]})",
       R"({"anyOf":[{"const":"b","type":"string"}],"type":"string","enum":["a"]})", true},
      {"abandoned oneOf leaves anyOf free",
       R"({"oneOf":[{"const":1}],"anyOf":[{"const":"b","type":"string"}]})",
       R"({"oneOf":[{"const":1}],"type":"string","enum":["b"]})", true},
      {"nested union in properties and items",
       R"({"type":"object","properties":{"a":{"type":"array","items":{"oneOf":[{"const":"x","type":"string"}]}}}})",
       R"({"type":"object","properties":{"a":{"type":"array","items":{"type":"string","enum":["x"]}}}})", true},
      {"dependencies is not descended",
       R"({"dependencies":{"a":{"oneOf":[{"const":"x","type":"string"}]}}})", "", false},
      {"legacy root", R"({"$schema":"http://json-schema.org/draft-04/schema#","oneOf":[{"const":"a","type":"string"}]})",
       "", false},
      {"legacy nested node is skipped with everything below",
       R"({"properties":{"a":{"$schema":"draft-03","oneOf":[{"const":"a","type":"string"}]}}})", "", false},
      {"object-only definitions are neither inlined nor pruned",
       R"({"$defs":{"O":{"type":"object"},"P":{"type":"object"}}})", "", false},
      {"unreferenced enumeration is pruned and $defs removed",
       R"({"$defs":{"E":{"type":"string","enum":["a"]}},"type":"object","title":"t"})",
       R"({"title":"t","type":"object"})", true},
      {"reference inlined and definition pruned", color_ref,
       R"({"type":"object","properties":{"c":{"description":"Pick. A colour","type":"string","enum":["r","g"]},)"
       R"("d":{"type":"string","enum":["r","g"],"description":"A colour"}}})",
       true},
      {"draft-07 inlines only a bare reference", color_ref_draft7,
       R"({"$schema":"http://json-schema.org/draft-07/schema#","properties":{)"
       R"("c":{"$ref":"#/$defs/Color","description":"Pick"},"d":{"type":"string","enum":["r","g"],)"
       R"("description":"A colour"}},"$defs":{"Color":{"type":"string","enum":["r","g"],"description":"A colour"}}})",
       true},
      {"conflicting sibling keeps its reference and the definition",
       R"({"properties":{"a":{"$ref":"#/$defs/E","type":"integer"}},"$defs":{"E":{"type":"string","enum":["a"]}}})",
       "", false},
      {"equal sibling does not conflict",
       R"({"properties":{"a":{"type":"string","$ref":"#/$defs/E"}},"$defs":{"E":{"type":"string","enum":["a"]}}})",
       R"({"properties":{"a":{"type":"string","enum":["a"]}}})", true},
      {"escaped and encoded names are not inlined but protect their definitions",
       R"({"properties":{"x":{"$ref":"#/$defs/A~1B"},"y":{"$ref":"#/$defs/A%20B"}},)"
       R"("$defs":{"A/B":{"type":"string","enum":["1"]},"A B":{"type":"string","enum":["2"]},)"
       R"("Z":{"type":"string","enum":["3"]}}})",
       R"({"properties":{"x":{"$ref":"#/$defs/A~1B"},"y":{"$ref":"#/$defs/A%20B"}},)"
       R"("$defs":{"A/B":{"type":"string","enum":["1"]},"A B":{"type":"string","enum":["2"]}}})",
       true},
      {"anchored definition and what it references stay",
       R"({"$defs":{"Anch":{"$anchor":"a","type":"string","enum":["q"],"items":{"$ref":"#/$defs/O"}},)"
       R"("O":{"type":"object"},"Unused":{"type":"string","enum":["y"]}}})",
       R"({"$defs":{"Anch":{"$anchor":"a","type":"string","enum":["q"],"items":{"$ref":"#/$defs/O"}},)"
       R"("O":{"type":"object"}}})",
       true},
      {"reference below a nested $id is kept and still protects",
       R"({"properties":{"n":{"$id":"x","properties":{"q":{"$ref":"#/$defs/E"}}}},)"
       R"("$defs":{"E":{"type":"string","enum":["a"]}}})",
       "", false},
      {"reference into another document protects the local name",
       R"({"properties":{"q":{"$ref":"other.json#/$defs/E"}},"$defs":{"E":{"type":"string","enum":["a"]}}})", "",
       false},
      {"references between definitions are inlined",
       R"({"properties":{"p":{"$ref":"#/$defs/W"}},"$defs":{"W":{"type":"object","properties":)"
       R"({"e":{"$ref":"#/$defs/E"}}},"E":{"type":"string","enum":["a"]}}})",
       R"({"properties":{"p":{"$ref":"#/$defs/W"}},"$defs":{"W":{"type":"object","properties":)"
       R"({"e":{"type":"string","enum":["a"]}}}}})",
       true},
  };
  for (const auto& c : cases) {
    Json schema = json::parse(c.input).value();
    const bool changed = normalize_tool_schema(schema);
    EXPECT_EQ(changed, c.changed) << c.name;
    // An unchanged row is compared with its input parsed and written again, so spacing in the
    // literal does not matter. The row's name in the message tells which of the many cases failed.
    EXPECT_EQ(json::write(schema), c.output.empty() ? json::write(json::parse(c.input).value()) : std::string(c.output))
        << c.name;
  }
}

// The root holds a union that would collapse at once in a shallow schema, so the false result can
// only come from the depth check.
TEST(NormalizeToolSchema, SchemaDeeperThanTheBoundIsLeftAlone) {
  Json schema = json::parse(R"({"oneOf":[{"const":"a","type":"string"}]})").value();
  Json* leaf = &schema;
  // 129 nested objects below the root make 130 levels, while 128 is the deepest accepted.
  for (std::size_t i = 0; i < kMaxDepth + 1; ++i) {
    (*leaf)["not"] = Json::object();
    // The pointer stays valid because its parent gets no further keys; the next round adds only to
    // the object it points at.
    leaf = &(*leaf)["not"];
  }
  const std::string before = json::write(schema);
  EXPECT_FALSE(normalize_tool_schema(schema));
  EXPECT_EQ(json::write(schema), before);
}

// All calls add to one set, so the final comparison also shows that the last two inputs added
// nothing.
TEST(NormalizeToolSchema, RefTargetsAreCollectedInEveryForm) {
  std::set<std::string> names;
  // The name ends at the slash before x. It is stored as written, "A~1B~0C", and unescaped,
  // "A/B~C".
  collect_ref_target("$ref", Json("#/$defs/A~1B~0C/x"), names);
  // %41 is the letter A, so both "P%41" and "PA" are protected.
  collect_ref_target("$dynamicRef", Json("#/$defs/P%41"), names);
  // The byte FF is not valid UTF-8, so the decoded form is dropped and the written one stays.
  collect_ref_target("$ref", Json("#/$defs/bad%FF"), names);
  // With no '#' the whole text is tested, and it lacks the "#/$defs/" start.
  collect_ref_target("$ref", Json("/$defs/NoHash"), names);
  // The value looks like a reference, but the key decides.
  collect_ref_target("items", Json("#/$defs/NotARef"), names);
  EXPECT_EQ(names, (std::set<std::string>{"A~1B~0C", "A/B~C", "P%41", "PA", "bad%FF"}));
}

}  // namespace
}  // namespace tovan::tool_schema_normalize
