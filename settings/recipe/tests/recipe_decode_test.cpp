/*
 * Pins the decoding of recipes from JSON text, from a parsed JSON value, from YAML text and from
 * the request that saves a recipe. Many tests are tables of input and expected message, where an
 * empty message stands for success. YAML follows two sets of rules: a lenient one for a recipe
 * that is the top-level mapping, and a strict one for a recipe under the key "recipe". Messages
 * and paths are mostly compared whole, so rewording an error in a decoder means changing the
 * tables here.
 */
#include "tovan/recipe/recipe_decode.hpp"

#include <gtest/gtest.h>

namespace tovan::recipe {
namespace {

// One row of the JSON table; the message is compared whole, without its position in the text.
struct Case {
  std::string_view input;
  std::string_view message;  // empty: decodes
};

// Reads through the JSON text decoder and drops the position, so that rows need only the wording.
std::string decode_failure(std::string_view text) {
  auto r = recipe_from_json(text);
  return r ? std::string() : r.error().message();
}

// JSON keys are matched by exact case, and a "recipe" wrapper is not opened as it is in YAML. The
// first failure in the text is reported: with title 5 and description 6 the message speaks of 5. A
// second prompt is a duplicate even though the first was null. The version may be left out but not
// be null, while unknown members are skipped at any depth shown.
TEST(RecipeDecode, JsonTextRules) {
  // A recipe may also be an array of its 13 values in field order. The length in the message is
  // the place where reading stopped, not the size of the array: [] passes over version, which has
  // a default, and stops at 1 for want of a title, three values stop at 3, and five values stop at
  // 6. Trailing nulls must be written out for the array to decode.
  const Case cases[] = {
      {R"({})", "missing field `title`"},
      {R"({"title":"T"})", "missing field `description`"},
      {R"({"Title":"T","description":"D"})", "missing field `title`"},
      {R"({"recipe":{"title":"T","description":"D"}})", "missing field `title`"},
      {R"({"title":"T","description":"D","version":null})", "invalid type: null, expected a string"},
      {R"({"title":5,"description":6})", "invalid type: integer `5`, expected a string"},
      {R"({"title":"T","title":"U","description":"D"})", "duplicate field `title`"},
      {R"({"title":"T","description":"D","prompt":null,"prompt":"p"})", "duplicate field `prompt`"},
      {R"({"title":"T","description":"D","x":{"deep":[1,[2,{"a":null}]]}})", ""},
      {R"("recipe")", "invalid type: string \"recipe\", expected struct Recipe"},
      {R"(["1.0.0","T","D"])", "invalid length 3, expected struct Recipe with 13 elements"},
      {R"([])", "invalid length 1, expected struct Recipe with 13 elements"},
      {R"(["1","T","D",null,null])", "invalid length 6, expected struct Recipe with 13 elements"},
      {R"(["1","T","D",null,null,null,null,null,null,null,null,null,null])", ""},
      {R"({"title":"T","description":"D","activities":"a"})", "invalid type: string \"a\", expected a sequence"},
      // the parts
      {R"({"title":"T","description":"D","settings":{"temperature":"0.7"}})",
       "invalid type: string \"0.7\", expected f32"},
      {R"({"title":"T","description":"D","settings":{"max_turns":-1}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"title":"T","description":"D","settings":{"max_turns":5.0}})",
       "invalid type: floating point `5.0`, expected usize"},
      {R"({"title":"T","description":"D","settings":["p","m",0.2]})",
       "invalid length 3, expected struct Settings with 4 elements"},
      {R"({"title":"T","description":"D","author":"me"})", "invalid type: string \"me\", expected struct Author"},
      {R"({"title":"T","description":"D","parameters":{}})", "invalid type: map, expected a sequence"},
      {R"({"title":"T","description":"D","parameters":[{"input_type":"string"}]})", "missing field `key`"},
      {R"({"title":"T","description":"D","parameters":[{"key":"k","input_type":"Text","requirement":"required","description":"d"}]})",
       "unknown variant `Text`, expected one of `string`, `number`, `boolean`, `date`, `file`, `select`"},
      {R"({"title":"T","description":"D","parameters":[{"key":"k","input_type":"string","requirement":"required","description":"d","default":5}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"title":"T","description":"D","parameters":[["k","string","required","d",null]]})",
       "invalid length 5, expected struct RecipeParameter with 6 elements"},
      {R"({"title":"T","description":"D","response":[]})", "invalid length 0, expected struct Response with 1 element"},
      {R"({"title":"T","description":"D","sub_recipes":[{"name":"lint"}]})", "missing field `path`"},
      {R"({"title":"T","description":"D","sub_recipes":[["lint","lint.yaml"]]})",
       "invalid length 2, expected struct SubRecipe with 5 elements"},
      {R"({"title":"T","description":"D","sub_recipes":[{"name":"a","path":"b","sequential_when_repeated":null}]})",
       "invalid type: null, expected a boolean"},
      {R"({"title":"T","description":"D","sub_recipes":[{"name":"a","path":"b","values":["a"]}]})",
       "invalid type: sequence, expected a map"},
      {R"({"title":"T","description":"D","retry":{}})", "missing field `max_retries`"},
      {R"({"title":"T","description":"D","retry":{"max_retries":1}})", "missing field `checks`"},
      {R"({"title":"T","description":"D","retry":{"max_retries":4294967296,"checks":[]}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"title":"T","description":"D","retry":{"max_retries":1,"checks":[{"type":"SHELL","command":"x"}]}})",
       "unknown variant `SHELL`, expected `Shell` or `shell`"},
      {R"({"title":"T","description":"D","retry":{"max_retries":1,"checks":[{"type":"Shell"}]}})",
       "missing field `command`"},
      {R"({"title":"T","description":"D","extensions":[{"type":"stdio","name":"x","cmd":"run"}]})",
       "missing field `args`"},
  };
  // Among the rows for the parts, 4294967296 is one more than a u32 can hold, 5.0 is refused as a
  // count although it is whole, and sequential_when_repeated may be left out but not be null. The
  // variant names are matched by exact case, so a check may be `Shell` or `shell` but not `SHELL`.
  for (const Case& c : cases) {
    EXPECT_EQ(decode_failure(c.input), c.message) << c.input;
  }
}

TEST(RecipeDecode, JsonTextErrorsCarryPositionsAndRefuseTrailingText) {
  auto r = recipe_from_json("{\"title\":\"T\",\n\"title\":\"U\",\"description\":\"D\"}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "duplicate field `title` at line 2 column 7");
  // Blanks, line feeds and tabs may follow the recipe; the next input shows that other text may
  // not.
  EXPECT_TRUE(recipe_from_json("{\"title\":\"T\",\"description\":\"D\"} \n\t"));
  auto trailing = recipe_from_json(R"({"title":"T","description":"D"} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message(), "trailing characters");
  EXPECT_EQ(recipe_from_json("  ").error().message(), "EOF while parsing a value");
  // The recipe object is the first level; 127 levels in all are allowed.
  auto nested = [](int depth) {
    // The recipe object counts as one level, so depth - 1 brackets are opened: nested(127) has 126
    // of them inside the object.
    return R"({"title":"T","description":"D","x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(recipe_from_json(nested(127)));
  // One bracket more makes 128 levels in all, the first depth to be refused.
  auto deep = recipe_from_json(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
}

// Fills each recipe field but version, which must come from its default. Unknown members stand at
// several depths (x, hint, extra, timeout, note) and must be dropped. Empty instructions and two
// zeros are there to show that such values are kept and not taken as absent. The second extension
// uses the array form, and the requirement is written as an object with one member.
constexpr std::string_view kFull = R"({
  "title": "T", "description": "D", "instructions": "", "prompt": "go",
  "extensions": [{"type": "builtin", "name": "developer"}, ["platform", "todo"]],
  "settings": {"tovan_provider": "p", "x": {"y": [1]}, "temperature": 1, "max_turns": 0},
  "activities": ["a", "b"],
  "author": {"contact": "c", "metadata": "m"},
  "parameters": [{"key": "k", "input_type": "select", "requirement": {"user_prompt": null},
                  "description": "d", "default": "5", "options": ["x", "y"], "hint": 1}],
  "response": {"json_schema": {"type": "object", "b": 1, "a": 2}, "extra": true},
  "sub_recipes": [{"name": "lint", "path": "lint.yaml", "timeout": 5,
                   "values": {"count": 3, "dry": true, "tags": ["a", "b"], "who": "me", "none": null,
                              "cfg": {"b": 1, "a": 2}}}],
  "retry": {"max_retries": 2, "checks": [{"type": "shell", "command": "exit 0", "note": 1}],
            "timeout_seconds": 0}
})";

// Text and value go through different entry points, and a rule added to one of them alone would
// show up here.
TEST(RecipeDecode, EveryPartFromTextAndValueAlike) {
  auto text = recipe_from_json(kFull);
  ASSERT_TRUE(text) << text.error().text();
  auto value = recipe_from_value(json::parse(kFull).value());
  ASSERT_TRUE(value) << value.error().text();
  // The two results must be equal as a whole, so the checks below need look at one of them only.
  EXPECT_EQ(*text, *value);

  const Recipe& r = *text;
  EXPECT_EQ(r.version, "1.0.0");
  // Empty text is present, unlike the null instructions in the next test.
  EXPECT_EQ(r.instructions, "");
  ASSERT_EQ(r.extensions->size(), 2u);
  EXPECT_EQ((*r.extensions)[0].type(), extension::ExtensionKind::builtin);
  // The description was left out of the extension and reads as empty text.
  EXPECT_EQ((*r.extensions)[0].description(), "");
  EXPECT_EQ((*r.extensions)[1].name(), "todo");
  EXPECT_EQ(r.settings->tovan_provider, "p");
  // A whole number is accepted for a floating-point setting, though the reverse is refused in the
  // table above.
  EXPECT_EQ(r.settings->temperature, 1.0f);
  EXPECT_EQ(r.settings->max_turns, 0u);
  EXPECT_FALSE(r.settings->tovan_model);
  EXPECT_EQ(r.author->metadata, "m");
  const RecipeParameter& p = r.parameters->at(0);
  EXPECT_EQ(p.input_type, RecipeParameterInputType::select);
  // The variant may be written as its name or, as here, as an object whose one key is the name and
  // whose value is null.
  EXPECT_EQ(p.requirement, RecipeParameterRequirement::user_prompt);
  EXPECT_EQ(p.default_value, "5");
  EXPECT_EQ(p.options, (std::vector<std::string>{"x", "y"}));
  // Members keep their written order, b before a, so a schema is not rearranged by decoding. The
  // unknown member beside json_schema is gone.
  EXPECT_EQ(json::write(*r.response->json_schema), R"({"type":"object","b":1,"a":2})");
  const auto& values = *r.sub_recipes->at(0).values;
  // Values of a sub-recipe are texts. A string is taken without quotes, and other kinds become
  // their compact JSON: 3 gives "3", null gives "null", and the list gives ["a","b"] without
  // blanks.
  EXPECT_EQ(values.at("count"), "3");
  EXPECT_EQ(values.at("dry"), "true");
  EXPECT_EQ(values.at("tags"), R"(["a","b"])");
  EXPECT_EQ(values.at("who"), "me");
  EXPECT_EQ(values.at("none"), "null");
  EXPECT_EQ(values.at("cfg"), R"({"b":1,"a":2})");
  // Left out of the input, so it takes its default.
  EXPECT_FALSE(r.sub_recipes->at(0).sequential_when_repeated);
  EXPECT_EQ(r.retry->max_retries, 2u);
  EXPECT_EQ(r.retry->checks.at(0).command, "exit 0");
  // Decoding accepts a zero timeout; refusing it is the work of validate_retry.
  EXPECT_EQ(r.retry->timeout_seconds, 0u);
}

TEST(RecipeDecode, NullsAreAbsentAndTheOptionalMemberForm) {
  // Null is written for optional members here; version is not among them because it refuses null.
  auto r = recipe_from_json(
      R"({"title":"T","description":"D","instructions":null,"extensions":null,"settings":null,
          "parameters":null,"response":{"json_schema":null},"retry":null,"sub_recipes":[]})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->instructions);
  EXPECT_FALSE(r->extensions);
  EXPECT_FALSE(r->settings);
  // The response itself is present, since an object was given, and only its schema is absent.
  EXPECT_FALSE(r->response->json_schema);
  // An empty list stays a present list, which matters because its mere presence brings in an
  // extension from YAML text.
  EXPECT_TRUE(r->sub_recipes && r->sub_recipes->empty());

  Json null_member(nullptr);
  // Two layers come back: the outer one says that decoding worked, the inner one that there is no
  // recipe.
  auto none = decode_optional_recipe(json::Node(null_member));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The YAML counterpart of decode_failure. It calls recipe_from_content, which picks the lenient or
// the strict rules by whether the recipe stands under "recipe".
std::string content_failure(std::string_view yaml) {
  auto r = recipe_from_content(yaml);
  return r ? std::string() : r.error().message();
}

TEST(RecipeContent, YamlRoads) {
  // The recipe's own mapping takes any scalar as text; under "recipe" only strings are text.
  auto lenient = recipe_from_content("title: 5\ndescription: true\nversion: 2\nprompt: 1.5\nactivities: [null]\n");
  // The numbers, the boolean and the null in the list are not quoted, yet each lands in a text
  // field as it was written.
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_EQ(lenient->title, "5");
  EXPECT_EQ(lenient->description, "true");
  EXPECT_EQ(lenient->version, "2");
  EXPECT_EQ(lenient->prompt, "1.5");
  EXPECT_EQ(lenient->activities, (std::vector<std::string>{"null"}));

  // The same unquoted 5 that was a title above is refused once it stands under "recipe".
  EXPECT_EQ(content_failure("recipe:\n  title: 5\n  description: D\nother: 1\n"),
            "invalid type: integer `5`, expected a string");
  // Keys beside "recipe" are ignored, even when their value runs over two lines.
  auto nested = recipe_from_content("recipe:\n  title: T\n  description: D\nother: [1\n  , 2]\n");
  ASSERT_TRUE(nested) << nested.error().message();
  EXPECT_EQ(nested->title, "T");
  // An empty "recipe" is read as a record without fields, so the complaint is about the title and
  // not about a null.
  EXPECT_EQ(content_failure("recipe:\n"), "missing field `title`");
  EXPECT_EQ(content_failure("recipe: 5\n"), "invalid type: integer `5`, expected struct Recipe");
  EXPECT_EQ(content_failure("- a\n"), "invalid type: sequence, expected struct Recipe");
  // On the own mapping ~ is text for version, while the strict road in the next check sees a null.
  EXPECT_EQ(content_failure("title: T\ndescription: D\nversion: ~\n"), "");
  EXPECT_EQ(content_failure("recipe:\n  title: T\n  description: D\n  version: ~\n"),
            "invalid type: unit value, expected a string");
  // A syntax error loses its position.
  const std::string broken = content_failure("title: [T\n");
  // The parser's wording is left open; what counts is that no line number is left in it.
  EXPECT_FALSE(broken.empty());
  EXPECT_EQ(broken.find(" at line"), std::string::npos);
  // Read from a parsed document as the scheduler does, an integer key on the recipe's own
  // mapping names the field at that position.
  auto by_position = [](std::string_view yaml) {
    auto doc = config::parse_yaml(yaml);
    EXPECT_TRUE(doc) << yaml;
    return decode_yaml_document(*doc);
  };
  // Key 0 is version, the first of 13 fields. Key 13 is one past the last position, 12, and is
  // skipped like an unknown name.
  auto positional = by_position("0: '2.0'\ntitle: T\ndescription: D\n13: x\n");
  ASSERT_TRUE(positional) << positional.error().error.message();
  EXPECT_EQ(positional->version, "2.0");
  // Position 0 and the name version mean the same field, so giving both is a duplicate, whichever
  // form comes first.
  EXPECT_EQ(by_position("version: a\n0: b\ntitle: T\ndescription: D\n").error().error.message(),
            "duplicate field `version`");
  // A boolean is neither a name nor a position, so it is an error here and not an unknown key.
  EXPECT_EQ(by_position("true: 1\ntitle: T\ndescription: D\n").error().error.message(),
            "invalid type: boolean `true`, expected field identifier");
  // So does every record below it; free-form maps keep such keys as text.
  auto records = by_position(
      "title: T\ndescription: D\nsettings: {1: m, 3: 7}\nparameters:\n  - {0: k, 1: string, 2: required, 3: d}\n"
      "sub_recipes:\n  - {name: a, path: b, values: {1: x, true: y}}\n");
  // In settings, 1 is tovan_model and 3 is max_turns. In the parameter, 0 to 3 are key,
  // input_type, requirement and description, the same order as in the array form of JSON.
  ASSERT_TRUE(records) << records.error().error.message();
  EXPECT_EQ(records->settings->tovan_model, "m");
  EXPECT_EQ(records->settings->max_turns, 7u);
  EXPECT_EQ(records->parameters->at(0).key, "k");
  // The values map has no fields to number, so 1 and true stay keys and are turned into text.
  EXPECT_EQ(records->sub_recipes->at(0).values->at("1"), "x");
  EXPECT_EQ(records->sub_recipes->at(0).values->at("true"), "y");
  // The fraction cannot be a position. The key belongs to retry itself, so the path ends there and
  // names no field below it.
  auto bad_key = config::parse_yaml("title: T\ndescription: D\nretry: {max_retries: 1, checks: [], 1.5: x}\n");
  auto failed = decode_yaml_document(*bad_key);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().error.message(), "invalid type: floating point `1.5`, expected field identifier");
  EXPECT_EQ(render_path(failed.error().path), "retry");
  // Tags are looked through.
  auto tagged = recipe_from_content("!r\ntitle: !x T\ndescription: D\n");
  // Tags stand both on the whole document and on one value, and neither changes what is read.
  ASSERT_TRUE(tagged) << tagged.error().message();
  EXPECT_EQ(tagged->title, "T");
}

// Both YAML roads: no record is written as the array of its values, and a key that names
// no field is dropped with whatever it holds. Under "recipe" every key must be text.
TEST(RecipeContent, YamlRecordsAndKeysOnBothRoads) {
  // The two bases differ only in the "recipe" wrapper, so any difference between the results comes
  // from the rules of the road.
  const std::string plain = "title: T\ndescription: D\n";
  const std::string nested = "recipe:\n  title: T\n  description: D\n";
  // One line of YAML tried on both roads, with the message expected on each.
  struct RoadCase {
    std::string_view extra;   // appended to both roads, indented under "recipe" for the nested one
    std::string_view own;     // the recipe's own mapping; empty: decodes
    std::string_view under;   // under "recipe"
  };
  // Arrays in place of records fail on both roads, unlike in JSON, and a null list entry is read
  // as an empty record, so its first required field is missing. A sequence as a key is harmless
  // below an unknown key but refused in a record's own keys. Integer keys name no position here:
  // {0: 3, 1: []} leaves max_retries missing. In a schema a bad first key is "expected a string
  // key", a later one just "expected a string".
  const RoadCase cases[] = {
      {"settings: [p, m, 0.5, 3]", "invalid type: sequence, expected struct Settings",
       "invalid type: sequence, expected struct Settings"},
      {"author: [c, m]", "invalid type: sequence, expected struct Author",
       "invalid type: sequence, expected struct Author"},
      {"retry: [3, []]", "invalid type: sequence, expected struct RetryConfig",
       "invalid type: sequence, expected struct RetryConfig"},
      {"parameters: [[k, string, required, d, null, null]]", "invalid type: sequence, expected struct RecipeParameter",
       "invalid type: sequence, expected struct RecipeParameter"},
      {"sub_recipes: [[n, p, null, false, null]]", "invalid type: sequence, expected struct SubRecipe",
       "invalid type: sequence, expected struct SubRecipe"},
      {"parameters: [~]", "missing field `key`", "missing field `key`"},
      {"sub_recipes: [~]", "missing field `name`", "missing field `name`"},
      {"other: {[1, 2]: !t ~, {a: 1}: 2}", "", ""},
      {"settings: {x: {[1]: 2}}", "", ""},
      {"extensions: [{type: builtin, name: dev, x: {[1]: 2}}]", "", ""},
      {"retry: {max_retries: 1, checks: [{type: shell, command: 'true', x: {[1]: 2}}]}", "", ""},
      {"extensions: [{type: builtin, name: dev, [1]: 2}]", "invalid type: sequence, expected field identifier",
       "invalid type: sequence, expected field identifier"},
      // On the own mapping a key that is not text names no field.
      {"1: x", "", "invalid type: integer `1`, expected field identifier"},
      {"true: x", "", "invalid type: boolean `true`, expected field identifier"},
      {"settings: {2: 0.5}", "", "invalid type: integer `2`, expected field identifier"},
      {"retry: {0: 3, 1: []}", "missing field `max_retries`", "invalid type: integer `0`, expected field identifier"},
      {"sub_recipes: [{name: a, path: b, values: {1: x}}]", "", "invalid type: integer `1`, expected a string"},
      {"response: {json_schema: {1: x}}", "", "invalid type: integer `1`, expected a string key"},
      {"response: {json_schema: {type: object, 1: x}}", "", "invalid type: integer `1`, expected a string"},
      {"response: {json_schema: {[1]: x}}", "invalid type: sequence, expected a string key",
       "invalid type: sequence, expected a string key"},
      {"response: {json_schema: {type: object, [1]: x}}", "invalid type: sequence, expected a string",
       "invalid type: sequence, expected a string"},
      // A null under a tag is read by the field's kind, not taken as absent.
      {"settings: {temperature: !foo }", "invalid type: unit value, expected f32",
       "invalid type: unit value, expected f32"},
      {"settings: {max_turns: !bar }", "invalid type: unit value, expected usize",
       "invalid type: unit value, expected usize"},
      {"settings: {tovan_model: !baz }", "", "invalid type: unit value, expected a string"},
      {"author: {metadata: !x }", "", "invalid type: unit value, expected a string"},
      {"settings: {temperature: ~, max_turns: !t 3}", "", ""},
      // Under "recipe" the schema takes no tag at any depth, except on a key.
      {"response: {json_schema: !foo }", "", "invalid type: enum, expected any valid JSON value"},
      {"response: {json_schema: !s {type: object}}", "", "invalid type: enum, expected any valid JSON value"},
      {"response: {json_schema: {properties: {a: [!t x]}}}", "", "invalid type: enum, expected any valid JSON value"},
      {"response: {json_schema: {!k type: object}}", "", ""},
  };
  // In the rows on tags, a plain ~ leaves temperature absent, but a tagged null is handed to the
  // number reader and fails. For a text field the lenient road accepts the same tagged null. A
  // tagged schema is looked through on the own mapping and refused under "recipe", where only a
  // tagged key is allowed.
  for (const RoadCase& c : cases) {
    EXPECT_EQ(content_failure(plain + std::string(c.extra) + "\n"), c.own) << c.extra;
    // The two blanks put the line inside the "recipe" mapping. Without them it would be a key
    // beside "recipe", which is ignored, and the row would test nothing.
    EXPECT_EQ(content_failure(nested + "  " + std::string(c.extra) + "\n"), c.under) << c.extra;
  }
  // The keys 1, true and ~ become the texts 1, true and null. JSON has no form for a value that is
  // not a number, so .nan is written as null.
  auto schema = recipe_from_content(plain + "response: {json_schema: {1: x, true: y, ~: .nan}}\n");
  ASSERT_TRUE(schema) << schema.error().message();
  EXPECT_EQ(json::write(*schema->response->json_schema), R"({"1":"x","true":"y","null":null})");
  auto kept = recipe_from_content(plain + "response: {json_schema: !foo }\nauthor: !a\n");
  ASSERT_TRUE(kept) << kept.error().message();
  // A tagged null is kept as a schema whose value is null, which is not the same as having no
  // schema.
  ASSERT_TRUE(kept->response->json_schema.has_value());
  EXPECT_TRUE(kept->response->json_schema->is_null());
  // The tagged null makes an author with neither member set, where a plain null would leave the
  // author absent.
  ASSERT_TRUE(kept->author.has_value());
  EXPECT_FALSE(kept->author->contact || kept->author->metadata);
}

// Recipe text whose top level is the recipe's own mapping takes every scalar where text is
// expected as it is written, and a scalar key as its text.
TEST(RecipeContent, TheOwnMappingTakesScalarsAsWritten) {
  // One YAML text, the field to look at and what it should hold; an expected value of none means
  // that the field is absent.
  struct WrittenCase {
    std::string yaml;  // after "description: D\n"
    std::string_view field;
    std::optional<std::string> expected;  // none: absent
  };
  // Turns a field name into its value, so that one table can cover fields at different depths.
  // Missing parents give none and do not fail.
  auto field = [](const Recipe& r, std::string_view name) -> std::optional<std::string> {
    if (name == "title") return r.title;
    if (name == "version") return r.version;
    if (name == "instructions") return r.instructions;
    if (name == "model") return r.settings ? r.settings->tovan_model : std::nullopt;
    if (name == "default") return r.parameters ? r.parameters->at(0).default_value : std::nullopt;
    if (name == "param key") return r.parameters ? std::optional(r.parameters->at(0).key) : std::nullopt;
    if (name == "path") return r.sub_recipes ? std::optional(r.sub_recipes->at(0).path) : std::nullopt;
    if (name == "on_failure") return r.retry ? r.retry->on_failure : std::nullopt;
    if (name == "activities") {
      if (!r.activities) return std::nullopt;
      std::string all;
      // Brackets mark where an entry begins and ends, so that an empty one still shows: the last
      // entry of the list row appears as [].
      for (const auto& a : *r.activities) all += "[" + a + "]";
      return all;
    }
    // Only presence matters here, as the row on settings holds a tagged null with no members to
    // compare.
    if (name == "settings") return r.settings ? std::optional<std::string>("present") : std::nullopt;
    // A misspelt name in the table gives this text and so fails the row, where none could pass for
    // an absent field.
    return std::string("no such field in the test");
  };
  // Ends in an open brace, so each row that uses it must add the default and close the mapping.
  const std::string param = "parameters:\n  - {key: k, input_type: string, requirement: optional, description: d, ";
  // The spelling survives: 1.10 keeps its zero, 007 its leading zeros and 0x1F its base, and an
  // alias gives the spelling at its anchor. A plain null is text where the field is required, so a
  // title of ~ is "~", and makes an optional field absent. A tagged null differs by place:
  // instructions are absent, settings are present, and tovan_model becomes the text null.
  const WrittenCase cases[] = {
      {"title: T\nversion: 1.10\n", "version", "1.10"},
      {"title: T\nversion: !v 1.10\n", "version", "1.10"},
      {"title: T\nversion: 0x1F\n", "version", "0x1F"},
      {"title: ~\n", "title", "~"},
      {"title: NULL\n", "title", "NULL"},
      {"title:\n", "title", ""},
      {"title: &a Null\nversion: *a\n", "version", "Null"},
      {"title: True\n", "title", "True"},
      {"title: 1e3\n", "title", "1e3"},
      {"title: \"~\"\n", "title", "~"},
      {"title: T\ninstructions: 007\n", "instructions", "007"},
      {"title: T\ninstructions: ~\n", "instructions", std::nullopt},
      {"title: T\ninstructions: !t ~\n", "instructions", std::nullopt},
      {"title: T\ninstructions: 'null'\n", "instructions", "null"},
      {"title: T\nsettings: !t ~\n", "settings", "present"},
      {"title: T\nsettings: {tovan_model: !t }\n", "model", "null"},
      {"title: T\nsettings: {tovan_model: 4.50}\n", "model", "4.50"},
      {"title: T\nactivities: [a, 1.0, true, ~, '']\n", "activities", "[a][1.0][true][~][]"},
      {"title: T\n" + param + "default: 1.50}\n", "default", "1.50"},
      {"title: T\n" + param + "default: ~}\n", "default", std::nullopt},
      {"title: T\nparameters:\n  - {key: 10, input_type: string, requirement: optional, description: d}\n",
       "param key", "10"},
      {"title: T\nsub_recipes:\n  - {name: n, path: 2.50}\n", "path", "2.50"},
      {"title: T\nretry: {max_retries: 1, checks: [], on_failure: 5.0}\n", "on_failure", "5.0"},
      // Keys that are not text name no field, in every record of the recipe's own.
      {"title: T\n0: '2.0'\n1: x\ntrue: y\n~: z\n1.5: w\n", "version", "1.0.0"},
      {"title: T\nsettings: {1: m, 0: p}\n", "model", std::nullopt},
  };
  // The description comes first in each text, so the rows give only the title and the field they
  // are about.
  for (const WrittenCase& c : cases) {
    auto r = recipe_from_content("description: D\n" + c.yaml);
    ASSERT_TRUE(r) << c.yaml << ": " << r.error().message();
    EXPECT_EQ(field(*r, c.field), c.expected) << c.yaml;
  }
  // The kind of an extension entry or a check is the text of any scalar, never a position.
  EXPECT_EQ(content_failure("title: T\ndescription: D\nextensions: [{type: 1, name: n}]\n"),
            "unknown variant `1`, expected one of `stdio`, `builtin`, `platform`, `streamable_http`");
  // Read as a position, 0 would have chosen the first variant; as text it names none.
  EXPECT_EQ(content_failure("title: T\ndescription: D\nretry: {max_retries: 1, checks: [{type: 0, command: x}]}\n"),
            "unknown variant `0`, expected `Shell` or `shell`");
  // An extension's own fields still take only text.
  EXPECT_EQ(content_failure("title: T\ndescription: D\nextensions: [{type: builtin, name: 5}]\n"),
            "invalid type: integer `5`, expected a string");
  // Under "recipe" only text is text.
  EXPECT_EQ(content_failure("recipe:\n  title: T\n  description: D\n  version: 1.10\n"),
            "invalid type: floating point `1.1`, expected a string");
}

// Uses decode_yaml_document because its error holds the path apart from the message, while the
// other YAML helpers compare the wording alone.
TEST(RecipeContent, FailuresOfTheRecipesOwnMappingKeepTheirPath) {
  // The path is given as render_path writes it; it is empty when the failure belongs to the recipe
  // itself.
  struct PathCase {
    std::string_view yaml;
    std::string_view path;
    std::string_view message;
  };
  // A missing field is blamed on the record that lacks it, so the path is parameters[0] and not
  // parameters[0].key. A bad value is blamed on the field, as in settings.temperature. For a
  // recipe under "recipe" that key is no part of the path.
  const PathCase cases[] = {
      {"description: D\n", "", "missing field `title`"},
      {"recipe:\n  title: T\n  description: D\n  author: {contact: [1]}\n", "author.contact",
       "invalid type: sequence, expected a string"},
      {"title: T\ndescription: D\nparameters:\n  - input_type: string\n", "parameters[0]", "missing field `key`"},
      {"title: T\ndescription: D\nsettings:\n  temperature: warm\n", "settings.temperature",
       "invalid type: string \"warm\", expected f32"},
      {"title: T\ndescription: D\nretry:\n  max_retries: 1\n  checks:\n    - command: x\n", "retry.checks[0]",
       "missing field `type`"},
      // Of two failing keys the one first in the text is reported, though read last.
      {"title: T\ndescription: D\nretry: 5\nsettings: 5\n", "retry",
       "invalid type: integer `5`, expected struct RetryConfig"},
  };
  for (const PathCase& c : cases) {
    auto doc = config::parse_yaml(c.yaml);
    // The document is dereferenced next, so a text that does not parse must stop the test here.
    ASSERT_TRUE(doc) << c.yaml;
    auto r = decode_yaml_document(*doc);
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_EQ(r.error().error.message(), c.message) << c.yaml;
    EXPECT_EQ(render_path(r.error().path), c.path) << c.yaml;
  }
}

// Reading YAML adds extensions that others depend on. This happens in decoding, so code that
// compares a recipe with its text must expect entries the author did not write.
TEST(RecipeContent, ImpliedExtensions) {
  // Returns each extension as kind and name, such as "platform:summon", in list order. An absent
  // list and an empty one both give no names.
  auto with = [](std::string_view extra) {
    auto r = recipe_from_content(std::string("title: T\ndescription: D\n") + std::string(extra));
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> names;
    if (r && r->extensions) {
      for (const auto& e : *r->extensions) names.push_back(std::string(e.tag()) + ":" + e.name());
    }
    return names;
  };
  using V = std::vector<std::string>;
  // The developer extension brings in analyze, added after the entries that were written.
  EXPECT_EQ(with("extensions:\n  - type: builtin\n    name: developer\n"),
            (V{"builtin:developer", "platform:analyze"}));
  // Any extension with the name analyze is enough to stop the addition, even one of another kind.
  EXPECT_EQ(with("extensions:\n  - {type: builtin, name: developer}\n  - {type: stdio, name: analyze, cmd: a, args: []}\n"),
            (V{"builtin:developer", "stdio:analyze"}));
  // The list need not hold a sub-recipe: its presence alone brings in summon and creates the
  // extension list.
  EXPECT_EQ(with("sub_recipes: []\n"), (V{"platform:summon"}));
  // An extension that is already there is not added again.
  EXPECT_EQ(with("sub_recipes: []\nextensions:\n  - {type: platform, name: summon}\n"), (V{"platform:summon"}));
  EXPECT_EQ(with(""), V{});
}

}  // namespace
}  // namespace tovan::recipe

namespace tovan::recipe {
namespace {

// The request's error is a plain string with the place already in it, so no message() is needed.
// The parameters must be valid JSON, as value() is taken without a check.
std::string save_failure(std::string_view params) {
  auto r = decode_save_recipe_request(json::parse(params).value());
  return r ? std::string() : r.error();
}

// Covers the request that saves a recipe, whose rules are close to those of JSON recipe files but
// have their own type names and messages.
TEST(SaveRecipeRequest, TransferFormAndPlaces) {
  auto ok = decode_save_recipe_request(json::parse(
      R"({"recipe":{"title":"t","description":"d","extensions":[{"type":"stdio","name":"x","cmd":"c","available_tools":null}],
          "retry":{"max_retries":1,"checks":[{"type":"shell","command":"true"}]}},"id":"r1"})").value());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, "r1");
  EXPECT_EQ(ok->recipe.version, "1.0.0");
  EXPECT_EQ(ok->recipe.extensions->at(0).name(), "x");
  // A null tool list is accepted and reads as an empty one.
  EXPECT_TRUE(ok->recipe.extensions->at(0).available_tools().empty());

  // A failure of the request itself starts with a capital and has no place; one further inside is
  // written in lower case with "at" and its path. Three values are enough for a recipe here, []
  // still stops at 1 for want of a title, and a fourteenth value is one too many. Only `shell`
  // names a check, where a recipe file also takes `Shell`. The faulty stdio entry is the third
  // extension, hence index 2.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", "Save recipe validation failed: missing field `recipe`"},
      {R"("x")", "Save recipe validation failed: invalid type: string \"x\", expected struct SaveRecipeRequest"},
      {R"([])", "Save recipe validation failed: invalid length 0, expected struct SaveRecipeRequest with 2 elements"},
      {R"({"recipe":{"description":"d"}})", "save recipe validation failed at recipe: missing field `title`"},
      {R"({"recipe":{"title":5,"description":"d"}})",
       "save recipe validation failed at recipe.title: invalid type: integer `5`, expected a string"},
      {R"({"recipe":{"title":"t","description":"d"},"id":7})",
       "save recipe validation failed at id: invalid type: integer `7`, expected a string"},
      {R"({"recipe":{"title":"t","description":"d","extensions":[{"type":"builtin","name":"a"},{"type":"builtin","name":"b"},{"type":"stdio","name":"x"}]}})",
       "save recipe validation failed at recipe.extensions[2]: missing field `cmd`"},
      {R"({"recipe":{"title":"t","description":"d","extensions":[{"type":"Stdio","name":"x"}]}})",
       "save recipe validation failed at recipe.extensions[0]: unknown variant `Stdio`, expected one of `builtin`, `platform`, `stdio`, `streamable_http`"},
      {R"({"recipe":{"title":"t","description":"d","extensions":{}}})",
       "save recipe validation failed at recipe.extensions: invalid type: map, expected a sequence"},
      {R"({"recipe":{"title":"t","description":"d","retry":{"max_retries":1,"checks":[{"type":"Shell","command":"x"}]}}})",
       "save recipe validation failed at recipe.retry.checks[0]: unknown variant `Shell`, expected `shell`"},
      {R"({"recipe":{"title":"t","description":"d","settings":"s"}})",
       "save recipe validation failed at recipe.settings: invalid type: string \"s\", expected struct RecipeSettingsDto"},
      {R"([{"title":"t"}])", "save recipe validation failed at [0]: missing field `description`"},
      {R"({"recipe":[]})", "save recipe validation failed at recipe: invalid length 1, expected struct RecipeDto with 13 elements"},
      {R"({"recipe":["1","t","d"]})", ""},
      {R"({"recipe":["1","t","d",null,null,null,null,null,null,null,null,null,null,null]})",
       "save recipe validation failed at recipe: invalid length 14, expected fewer elements in array"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(save_failure(params), message) << params;
  }
}

// What a client sends differs from a recipe file in three places: the retry's checks may be
// left out, a sub-recipe's values are texts only, and a record's array form may stop before
// its optional positions.
TEST(SaveRecipeRequest, TheTransferFormsOwnRules) {
  // The two closing braces end the recipe and the request; members must therefore belong to the
  // recipe.
  const auto with = [](std::string_view members) {
    return std::string(R"({"recipe":{"title":"t","description":"d",)") + std::string(members) + "}}";
  };
  auto no_checks = decode_save_recipe_request(json::parse(with(R"("retry":{"max_retries":2})")).value());
  ASSERT_TRUE(no_checks) << no_checks.error();
  // Left out, the checks become an empty list, though an explicit null is refused further down.
  EXPECT_TRUE(no_checks->recipe.retry->checks.empty());
  // Arrays may stop early once the required values are given: [] is a complete settings record,
  // ["n","p"] a sub-recipe and [2] a retry. In a recipe file the same short forms are refused for
  // their length.
  auto short_forms = decode_save_recipe_request(
      json::parse(with(R"("settings":[],"author":["c"],"response":[],"sub_recipes":[["n","p"]],"retry":[2])")).value());
  ASSERT_TRUE(short_forms) << short_forms.error();
  EXPECT_EQ(short_forms->recipe.author->contact, "c");
  EXPECT_FALSE(short_forms->recipe.author->metadata);
  EXPECT_FALSE(short_forms->recipe.settings->temperature);
  // The positions left out take their defaults, just as members left out of an object do.
  EXPECT_FALSE(short_forms->recipe.sub_recipes->at(0).sequential_when_repeated);
  EXPECT_EQ(short_forms->recipe.retry->max_retries, 2u);

  // The 3 is refused at the values map, with no key in the path. Settings have four places, so a
  // fifth value is too many. A parameter stops at 3 because its description is required, though
  // its last two places may be left out.
  const std::pair<std::string, std::string_view> refused[] = {
      {with(R"("sub_recipes":[{"name":"n","path":"p","values":{"a":"x","b":3}}])"),
       "save recipe validation failed at recipe.sub_recipes[0].values: invalid type: integer `3`, expected a string"},
      {with(R"("retry":{"max_retries":1,"checks":null})"),
       "save recipe validation failed at recipe.retry.checks: invalid type: null, expected a sequence"},
      {with(R"("settings":["p","m",0.5,30,1])"),
       "save recipe validation failed at recipe.settings: invalid length 5, expected fewer elements in array"},
      {with(R"("parameters":[["k","string","required"]])"),
       "save recipe validation failed at recipe.parameters[0]: invalid length 3, expected struct RecipeParameterDto with 6 elements"},
  };
  for (const auto& [params, message] : refused) {
    EXPECT_EQ(save_failure(params), message) << params;
  }
  // A recipe file still names its checks and may give a value of another kind.
  EXPECT_EQ(decode_failure(R"({"title":"t","description":"d","retry":{"max_retries":2}})"), "missing field `checks`");
  auto file = recipe_from_json(R"({"title":"t","description":"d","sub_recipes":[{"name":"n","path":"p","values":{"b":3}}]})");
  ASSERT_TRUE(file) << file.error().text();
  // The number that the request refuses becomes its text here.
  EXPECT_EQ(file->sub_recipes->at(0).values->at("b"), "3");
}

}  // namespace
}  // namespace tovan::recipe
