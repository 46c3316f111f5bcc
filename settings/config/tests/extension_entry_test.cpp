/*
 * Decodes extension entries from short YAML texts and checks both the error wording and the YAML
 * written back. Text goes through parse_yaml, then decode_value, and the successful cases return
 * through encode_value and emit_yaml. The error cases hold failures of the parser and of the
 * decoder in one table, so each row says which of the two must refuse it.
 */
#include "tovan/config/extension_entry.hpp"

#include <gtest/gtest.h>

namespace tovan::config {
namespace {

// A failed decode records a test failure and returns a default entry, so the caller's own
// comparison still runs.
ExtensionEntry decode_ok(const char* yaml) {
  auto v = parse_yaml(yaml);
  EXPECT_TRUE(v) << v.error();
  auto e = decode_value<ExtensionEntry>(*v);
  EXPECT_TRUE(e) << yaml << ": " << (e ? "" : e.error());
  return e ? *e : ExtensionEntry{};
}

std::string emit(const ExtensionEntry& e) { return *emit_yaml(encode_value(e)); }

TEST(ExtensionEntry, DecodeFailuresNameTheProblem) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  const Case cases[] = {
      {"{type: builtin, name: a}", "missing field `enabled`"},
      {"{enabled: 'true', type: builtin, name: a}", "invalid type: string \"true\", expected a boolean"},
      {"{enabled: true, enabled: false, type: builtin, name: a}", nullptr},  // parser rejects
      {"[1]", "invalid type: sequence, expected struct ExtensionEntry"},
      {"{enabled: true, name: a}", "missing field `type`"},
      {"{enabled: true, type: sse, name: a}",
       "unknown variant `sse`, expected one of `stdio`, `builtin`, `platform`, `streamable_http`"},
      {"{enabled: true, type: stdio, name: a}", "missing field `cmd`"},
      {"{enabled: true, type: stdio, name: a, cmd: x}", "missing field `args`"},
      {"{enabled: true, type: stdio, name: a, cmd: x, args: ~}",
       "invalid type: unit value, expected a sequence"},
      {"{enabled: true, type: builtin}", "missing field `name`"},
      {"{enabled: true, type: builtin, name: a, timeout: -1}",
       "invalid value: integer `-1`, expected u64"},
      {"{enabled: true, type: stdio, name: a, cmd: x, args: y}",
       "invalid type: string \"y\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto v = parse_yaml(c.yaml);
    // A null error marks text that the parser itself must refuse, so the decoder is not reached
    // for that row.
    if (!c.error) {
      EXPECT_FALSE(v) << c.yaml;
      continue;
    }
    ASSERT_TRUE(v) << c.yaml;
    auto e = decode_value<ExtensionEntry>(*v);
    ASSERT_FALSE(e) << c.yaml;
    EXPECT_EQ(e.error(), c.error) << c.yaml;
  }
  // a duplicate `enabled` that reaches the decoder (keys told apart only by a tag)
  YamlMapping m;
  // Built by hand because the parser refuses a repeated key in text. The second key carries the
  // tag !k, which makes it a different YAML key, yet the decoder still matches it to the same
  // field.
  m.append(YamlValue("enabled"), YamlValue(true));
  m.append(YamlValue::tagged("!k", YamlValue("enabled")), YamlValue(false));
  EXPECT_EQ(decode_value<ExtensionEntry>(YamlValue(m)).error(), "duplicate field `enabled`");
}

TEST(ExtensionEntry, EachKindWritesItsKeysInOrder) {
  EXPECT_EQ(emit(decode_ok("{type: builtin, name: dev, enabled: true}")),
            "enabled: true\ntype: builtin\nname: dev\ndescription: \"\"\ndisplay_name: ~\n"
            "timeout: ~\nbundled: ~\n");
  // Unset values fall into two groups: envs, env_keys, headers, timeout, socket and bundled are
  // written as empty or ~, while client_id, client_secret_key, scopes and available_tools are left
  // out until they have a value, as the next case shows.
  EXPECT_EQ(emit(decode_ok("{enabled: false, type: streamable_http, name: web, uri: 'http://h'}")),
            "enabled: false\ntype: streamable_http\nname: web\ndescription: \"\"\nuri: http://h\n"
            "envs: {}\nenv_keys: []\nheaders: {}\ntimeout: ~\nsocket: ~\nbundled: ~\n");
  EXPECT_EQ(emit(decode_ok("{enabled: true, type: streamable_http, name: w, uri: u, client_id: c, "
                           "client_secret_key: k, scopes: [s], available_tools: [t]}")),
            "enabled: true\ntype: streamable_http\nname: w\ndescription: \"\"\nuri: u\n"
            "envs: {}\nenv_keys: []\nheaders: {}\ntimeout: ~\nsocket: ~\nclient_id: c\n"
            "client_secret_key: k\nscopes:\n- s\nbundled: ~\navailable_tools:\n- t\n");
  // The unknown key `extra` is accepted but not written back, and the value of A stays quoted so
  // that it reads as text again, not as the number 1.
  EXPECT_EQ(emit(decode_ok("{enabled: true, type: stdio, name: s, cmd: run, args: [-v], "
                           "envs: {A: '1'}, timeout: 30, cwd: /w, extra: ignored}")),
            "enabled: true\ntype: stdio\nname: s\ndescription: \"\"\ncmd: run\nargs:\n- -v\n"
            "envs:\n  A: \"1\"\nenv_keys: []\ntimeout: 30\ncwd: /w\nbundled: ~\n");
  EXPECT_EQ(emit(decode_ok("{enabled: true, type: platform, name: p, display_name: P, bundled: true}")),
            "enabled: true\ntype: platform\nname: p\ndescription: \"\"\ndisplay_name: P\n"
            "bundled: true\n");
}

TEST(ExtensionEntry, EncodedEntriesDecodeToTheSameRecord) {
  auto e = decode_ok("{enabled: true, type: stdio, name: My Tool!, cmd: x, args: [], env_keys: [K], "
                     "available_tools: [a, b]}");
  auto again = decode_value<ExtensionEntry>(encode_value(e));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, e);
  // The key is derived from the name: "My Tool!" is lowered, loses its space and has "!" replaced
  // by an underscore.
  EXPECT_EQ(e.config.key(), "mytool_");
}

}  // namespace
}  // namespace tovan::config
