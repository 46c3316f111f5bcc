/*
 * Tests the two recipe entry types, RecipeExtensionConfigInternal and RecipeExtensionDto, and
 * their conversion to ExtensionConfig. Both accept objects and positional arrays but differ in
 * error texts, in the fields they require and in when denied env names are dropped: the internal
 * type filters while reading, the DTO on conversion. The log capture is used to show that second
 * point.
 */
#include "tovan/extension/recipe_extension.hpp"

#include <gtest/gtest.h>

#include "tovan/log_capture/log_capture.hpp"

namespace tovan::extension {
namespace {

using log_capture::LogCapture;

Json parse_value(std::string_view text) { return json::parse(text).value(); }

// Passes the same decode options as decode_recipe_extensions, so single entries are read under the
// rules that apply to lists.
json::Result<RecipeExtensionConfigInternal> recipe(std::string_view text) {
  return json::from_value<RecipeExtensionConfigInternal>(parse_value(text), &extension_decode_options());
}
json::Result<RecipeExtensionDto> dto(std::string_view text) {
  return json::from_value<RecipeExtensionDto>(parse_value(text), &extension_decode_options());
}

// Needs no tag source, unlike the cases for ExtensionConfig: both recipe readers refuse integer
// tags.
struct RecipeErrorCase {
  std::string_view input;
  std::string_view message;
};

TEST(RecipeExtensionEntry, ReadErrors) {
  // The messages name this type, not ExtensionConfig. ["builtin","b"] fails at index 2,
  // display_name, since only the description before it may be absent.
  const RecipeErrorCase cases[] = {
      {R"({"type":"stdio","name":"x","cmd":"c"})", "missing field `args`"},
      {R"({"type":"stdio","name":"x"})", "missing field `cmd`"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[],"timeout":"300"})",
       "invalid type: string \"300\", expected u64"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[],"timeout":2.5})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[],"timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"builtin","name":"x","bundled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[],"envs":null})", "invalid type: unit value, expected a map"},
      {R"({"type":"platform","name":"x","available_tools":null})", "invalid type: unit value, expected a sequence"},
      {R"({"type":0,"name":"x"})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"type":"sse"})", "unknown variant `sse`, expected one of `stdio`, `builtin`, `platform`, `streamable_http`"},
      {R"(["builtin","b"])",
       "invalid length 2, expected struct variant RecipeExtensionConfigInternal::Builtin with 6 elements"},
      {R"(["platform","n","d",null,null,[],1])", "invalid length 6, expected 5 elements in sequence"},
      {R"([])", "missing field `type`"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum RecipeExtensionConfigInternal"},
  };
  for (const auto& c : cases) {
    auto r = recipe(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.message) << c.input;
  }
}

TEST(RecipeExtensionEntry, EnvIsNoAliasAndDeniedNamesAreDropped) {
  auto plain = recipe(R"({"type":"stdio","name":"x","cmd":"c","args":[],"env":{"A":"1"}})");
  ASSERT_TRUE(plain) << plain.error().text();
  // The unknown key "env" is ignored without an error, so the map stays empty.
  EXPECT_TRUE(plain->config().as<StdioExtension>()->envs.empty());

  // Having both keys is no duplicate here, because "env" is not an alias. Only "envs" is read, and
  // PATH is dropped from it.
  auto both = recipe(R"({"type":"stdio","name":"x","cmd":"c","args":[],"envs":{"B":"2","PATH":"p"},"env":{"A":"1"}})");
  ASSERT_TRUE(both) << both.error().text();
  EXPECT_EQ(both->config().as<StdioExtension>()->envs.entries(), (Envs::Map{{"B", "2"}}));

  auto platform = recipe(R"(["platform","p"])");
  ASSERT_TRUE(platform) << platform.error().text();
  // The entry still shows that no description was given, while the converted record holds an empty
  // string.
  EXPECT_FALSE(platform->description());
  ExtensionConfig converted = std::move(*platform).into_extension_config();
  EXPECT_EQ(converted, ExtensionConfig(PlatformExtension{.name = "p"}));
}

TEST(RecipeExtensionEntry, ListReadsNullAsNoneAndStopsAtTheFirstBadEntry) {
  auto none = decode_recipe_extensions_text("null");
  ASSERT_TRUE(none);
  // The outer result is a success and the inner optional is empty, which is how null differs from
  // an empty list.
  EXPECT_FALSE(*none);
  auto list = decode_recipe_extensions(parse_value(R"([{"type":"builtin","name":"Mem","timeout":300},
      {"type":"platform","name":"todo","description":null}])"));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], ExtensionConfig(BuiltinExtension{.name = "Mem", .timeout = 300}));
  EXPECT_EQ((*list)[1].description(), "");
  // The first entry is valid, yet the call returns only the error of the second.
  auto bad = decode_recipe_extensions(parse_value(R"([{"type":"builtin","name":"a"},{"type":"builtin"}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "missing field `name`");
}

TEST(RecipeExtensionDto, ReadErrors) {
  // The known tags are listed alphabetically here, with builtin first, whereas the internal type
  // puts stdio first.
  const RecipeErrorCase cases[] = {
      {R"({"type":"sse"})", "unknown variant `sse`, expected one of `builtin`, `platform`, `stdio`, `streamable_http`"},
      {R"({"type":2})", "invalid type: integer `2`, expected variant identifier"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":null})", "invalid type: unit value, expected a sequence"},
      {R"({"type":"stdio","name":"x"})", "missing field `cmd`"},
      {R"({"type":"streamable_http","name":"x"})", "missing field `uri`"},
      {R"(["stdio","n","d"])", "invalid length 2, expected struct variant RecipeExtensionDto::Stdio with 10 elements"},
      {R"(["platform","n","d",null,null,[],1])", "invalid length 6, expected 5 elements in sequence"},
      {R"(["builtin"])", "invalid length 0, expected struct variant RecipeExtensionDto::Builtin with 6 elements"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum RecipeExtensionDto"},
      {R"({"name":"x"})", "missing field `type`"},
  };
  for (const auto& c : cases) {
    auto r = dto(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.message) << c.input;
  }
}

TEST(RecipeExtensionDto, ConvertsWithDefaultsAndFiltersEnvsOnConversion) {
  // A null available_tools is accepted and counts as absent, though a null args is refused in the
  // cases above.
  auto d = dto(R"({"type":"stdio","name":"x","cmd":"c","available_tools":null,"env":{"A":"1"},
                   "envs":{"K":"v","LD_PRELOAD":"evil"}})");
  ASSERT_TRUE(d) << d.error().text();
  // The two are K and LD_PRELOAD: nothing has been filtered yet, and A from "env" was ignored.
  EXPECT_EQ(d->envs().size(), 2u);  // held as read
  EXPECT_FALSE(d->available_tools());
  // Emptied after the read and before the conversion, so the warning checked below must come from
  // the conversion.
  LogCapture::get().take();
  // Passes a copy of the DTO, because conversion moves the contents out of the entries it is
  // given.
  auto configs = convert_recipe_extension_dtos({*d});
  ASSERT_EQ(configs.size(), 1u);
  // The expected record also goes through Envs::create, but K is allowed, so it adds no line to
  // the log checked next.
  EXPECT_EQ(configs[0], ExtensionConfig(StdioExtension{.name = "x", .cmd = "c", .envs = Envs::create({{"K", "v"}})}));
  EXPECT_EQ(LogCapture::get().take(),
            std::vector<std::string>{"WARN tovan::agents::extension Skipping disallowed env var: LD_PRELOAD"});

  // The DTO accepts this short form, which the internal type rejects for its missing display_name.
  auto positional = dto(R"(["builtin","b"])");
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(std::move(*positional).into_extension_config(), ExtensionConfig(BuiltinExtension{.name = "b"}));
}

}  // namespace
}  // namespace tovan::extension
