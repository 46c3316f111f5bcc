/*
 * Tests how ExtensionConfig is decoded from JSON and encoded back. Records come in as tagged
 * objects or as positional arrays, from text or from a value in memory, and both sources must give
 * the same result. The error tests pin the exact message wording, the reading tests pin defaults
 * and aliases, and the writing tests pin key order and omitted keys. The last test ties the two
 * directions together by reading back what was written.
 */
#include "tovan/extension/extension_config.hpp"

#include <gtest/gtest.h>

namespace tovan::extension {
namespace {

// Unwraps the result without a check, so the text has to be valid JSON.
Json parse(std::string_view text) { return json::parse(text).value(); }

// One rejected input with the message expected for it, without a position. The source decides
// whether an integer type tag can be accepted; by default it can't.
struct ErrorCase {
  std::string_view input;
  std::string_view message;
  TagSource source = TagSource::text_only;
};

// Runs each input through the text decoder and, except for repeated keys, through the value
// decoder too, expecting the same message from both.
TEST(ExtensionConfig, ReadErrorsCarryTheirFixedTexts) {
  // With TagSource::config_file an integer tag is an index from 0 to 3, so 4 is out of range and
  // -1 is the wrong type. With the default source even 3 is refused. Since "env" is an alias of
  // "envs" for stdio, giving both counts as a duplicate.
  const ErrorCase cases[] = {
      {R"({"type":"stdio","name":"x","cmd":"c"})", "missing field `args`"},
      {R"({"type":"stdio","name":"x"})", "missing field `cmd`"},
      {R"({"type":"stdio"})", "missing field `name`"},
      {R"({"type":"Stdio","name":"x"})",
       "unknown variant `Stdio`, expected one of `stdio`, `builtin`, `platform`, `streamable_http`"},
      {R"({"type":"sse","name":"x"})",
       "unknown variant `sse`, expected one of `stdio`, `builtin`, `platform`, `streamable_http`"},
      {R"({"type":4,"name":"x"})", "invalid value: integer `4`, expected variant index 0 <= i < 4",
       TagSource::config_file},
      {R"({"type":3,"name":"x"})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"type":-1,"name":"x"})", "invalid type: integer `-1`, expected variant identifier",
       TagSource::config_file},
      {R"({"type":null,"name":"x"})", "invalid type: unit value, expected variant identifier"},
      {R"({"name":"x"})", "missing field `type`"},
      {R"({"type":"builtin","type":"builtin","name":"x"})", "duplicate field `type`"},
      {R"("stdio")", "invalid type: string \"stdio\", expected internally tagged enum ExtensionConfig"},
      {R"(null)", "invalid type: unit value, expected internally tagged enum ExtensionConfig"},
      {R"([])", "missing field `type`"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[],"env":{},"envs":{}})", "duplicate field `envs`"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[],"envs":{"PORT":8080}})",
       "invalid type: integer `8080`, expected a string"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[],"envs":[]})", "invalid type: sequence, expected a map"},
      {R"({"type":"builtin","name":123})", "invalid type: integer `123`, expected a string"},
      {R"({"type":"builtin","name":"x","timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"builtin","name":"x","timeout":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"builtin","name":"x","timeout":"300"})", "invalid type: string \"300\", expected u64"},
      {R"({"type":"builtin","name":"x","bundled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"builtin","name":"x","bundled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":null})", "invalid type: unit value, expected a sequence"},
      {R"({"type":"stdio","name":"x","cmd":"c","args":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"platform","name":"x","available_tools":null})",
       "invalid type: unit value, expected a sequence"},
      {R"({"type":"builtin","name":"x","name":"y"})", "duplicate field `name`"},
      // The first failure in text order wins over a missing field.
      {R"({"type":"stdio","bundled":2})", "invalid type: integer `2`, expected a boolean"},
      // Positional form.
      {R"(["platform","p"])", "invalid length 2, expected struct variant ExtensionConfig::Platform with 5 elements"},
      {R"(["stdio"])", "invalid length 0, expected struct variant ExtensionConfig::Stdio with 10 elements"},
      {R"(["stdio","n","d","c"])", "invalid length 3, expected struct variant ExtensionConfig::Stdio with 10 elements"},
      {R"(["stdio","n","d","c",[],{},[]])",
       "invalid length 6, expected struct variant ExtensionConfig::Stdio with 10 elements"},
      {R"(["builtin","n","d"])",
       "invalid length 2, expected struct variant ExtensionConfig::Builtin with 6 elements"},
      {R"(["builtin","n","d",null])",
       "invalid length 3, expected struct variant ExtensionConfig::Builtin with 6 elements"},
      {R"(["streamable_http","n","d"])",
       "invalid length 2, expected struct variant ExtensionConfig::StreamableHttp with 13 elements"},
      {R"(["platform","n","d",null,null,[],1])", "invalid length 6, expected 5 elements in sequence"},
      {R"([7])", "invalid type: integer `7`, expected variant identifier"},
  };
  // In the positional errors the reported length is the index of the first missing field that has
  // no default, counted from 0 after the tag. ["platform","p"] gives 2, not 1: description (index
  // 1) may be absent, but display_name (index 2) may not. Surplus elements get another wording:
  // six values after "platform" are reported against the five it has.
  for (const auto& c : cases) {
    auto from_text = decode_extension_config_text(c.input, c.source);
    ASSERT_FALSE(from_text.has_value()) << c.input;
    // Uses message(), which leaves out the position, so that the same expected string also fits
    // the value decoder below.
    EXPECT_EQ(from_text.error().message(), c.message) << c.input;
    // A value in memory holds a repeated key once.
    if (c.message.starts_with("duplicate field")) continue;
    auto from_value = decode_extension_config(parse(c.input), c.source);
    ASSERT_FALSE(from_value.has_value()) << c.input;
    EXPECT_EQ(from_value.error().message(), c.message) << c.input;
  }
}

TEST(ExtensionConfig, TextErrorsCarryAPosition) {
  auto r = decode_extension_config_text("{\"type\":\"stdio\",\n\"name\":\"x\"}");
  ASSERT_FALSE(r);
  // A missing field is known only at the end of the object, so the position is that of the closing
  // brace, the 11th character of the second line. Here text() is compared, since it includes the
  // position.
  EXPECT_EQ(r.error().text(), "missing field `cmd` at line 2 column 11");
}

TEST(ExtensionConfig, ReadsEveryKindWithDefaults) {
  // The type tag comes last on purpose: fields that precede it must still be read for the right
  // kind. A null description becomes an empty string, and PATH is filtered out of the aliased
  // "env" map.
  auto stdio = decode_extension_config(parse(R"({"name":"Dev","cmd":"node","args":[],"description":null,
      "env":{"A":"1","PATH":"/x"},"timeout":null,"cwd":null,"available_tool":["x"],"type":"stdio"})"));
  ASSERT_TRUE(stdio) << stdio.error().text();
  const auto* s = stdio->as<StdioExtension>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->description, "");
  EXPECT_EQ(s->envs.entries(), (Envs::Map{{"A", "1"}}));
  EXPECT_FALSE(s->timeout);
  EXPECT_FALSE(s->cwd);
  // The input key is "available_tool", without the final s, so it counts as an unknown key and is
  // ignored.
  EXPECT_TRUE(s->available_tools.empty());
  EXPECT_EQ(stdio->key(), "dev");

  // "timeout" does not belong to a platform record and "env" not to streamable_http.
  auto platform = decode_extension_config(parse(R"({"type":"platform","name":"todo","timeout":5})"));
  ASSERT_TRUE(platform);
  EXPECT_EQ(platform->type(), ExtensionKind::platform);
  auto http = decode_extension_config(parse(R"({"type":"streamable_http","name":"h","uri":"u","env":{"A":"1"}})"));
  ASSERT_TRUE(http);
  EXPECT_TRUE(http->as<StreamableHttpExtension>()->envs.empty());

  // Index 3 is the fourth kind in the order used by the error messages: stdio, builtin, platform,
  // streamable_http.
  auto indexed = decode_extension_config(parse(R"({"type":3,"name":"h","uri":"u"})"), TagSource::config_file);
  ASSERT_TRUE(indexed);
  EXPECT_EQ(indexed->type(), ExtensionKind::streamable_http);

  // After the tag come name, description and display_name. The last two fields, bundled and
  // available_tools, may be left off.
  auto positional = decode_extension_config(parse(R"(["platform","p","d","Shown"])"));
  ASSERT_TRUE(positional) << positional.error().text();
  EXPECT_EQ(positional->as<PlatformExtension>()->display_name, "Shown");
  // The two nulls hold the places of description and display_name, so that 30 lands on timeout.
  auto builtin = decode_extension_config(parse(R"(["builtin","b",null,null,30])"));
  ASSERT_TRUE(builtin) << builtin.error().text();
  EXPECT_EQ(builtin->as<BuiltinExtension>()->timeout, 30u);
}

TEST(ExtensionConfig, WritesFixedKeyOrderWithOmissions) {
  // Unset optional fields such as timeout are still written as null, and empty envs as {}, but an
  // empty available_tools is left out.
  StdioExtension stdio{.name = "s", .cmd = "c"};
  EXPECT_EQ(json::write(ExtensionConfig(stdio).to_value()),
            R"({"type":"stdio","name":"s","description":"","cmd":"c","args":[],"envs":{},"env_keys":[],)"
            R"("timeout":null,"cwd":null,"bundled":null})");
  // Only nine of the 13 fields appear. Besides available_tools, the three that hold "cid", "csk"
  // and {"read"} in the round-trip test below are omitted while unset.
  StreamableHttpExtension http{.name = "h", .uri = "u"};
  EXPECT_EQ(json::write(ExtensionConfig(http).to_value()),
            R"({"type":"streamable_http","name":"h","description":"","uri":"u","envs":{},"env_keys":[],)"
            R"("headers":{},"timeout":null,"socket":null,"bundled":null})");
  // With one tool set, available_tools appears, as the last key.
  BuiltinExtension builtin{.name = "b", .available_tools = {"t"}};
  EXPECT_EQ(json::write(ExtensionConfig(builtin).to_value()),
            R"({"type":"builtin","name":"b","description":"","display_name":null,"timeout":null,"bundled":null,)"
            R"("available_tools":["t"]})");
  PlatformExtension platform{.name = "p", .bundled = true};
  EXPECT_EQ(json::write(ExtensionConfig(platform).to_value()),
            R"({"type":"platform","name":"p","description":"","display_name":null,"bundled":true})");
}

TEST(ExtensionConfig, WrittenRecordsReadBackEqual) {
  // The env names K and A are not on the deny list, so the filter that runs on reading removes
  // nothing and equality can hold. The platform record leaves its optional fields unset to show
  // that null reads back as unset. The header value keeps its ${K} as plain text through the round
  // trip.
  const ExtensionConfig records[] = {
      StdioExtension{"s", "d", "c", {"a", "b"}, Envs::create({{"K", "v"}}), {"SECRET"}, 10, "/w", false, {"t"}},
      BuiltinExtension{"b", "", "B", 5, true, {}},
      PlatformExtension{"p", "desc", std::nullopt, std::nullopt, {"x", "y"}},
      StreamableHttpExtension{"h", "d", "https://h", Envs::create({{"A", "1"}}), {"K"}, {{"Auth", "Bearer ${K}"}},
                              7, "/sock", "cid", "csk", {"read"}, true, {"t"}},
  };
  for (const auto& r : records) {
    auto back = decode_extension_config(r.to_value());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, r) << json::write(r.to_value());
    // Repeats the round trip through serialised text, which uses the other decoder.
    auto back_text = decode_extension_config_text(json::write(r.to_value()));
    ASSERT_TRUE(back_text);
    EXPECT_EQ(*back_text, r);
  }
}

}  // namespace
}  // namespace tovan::extension
