/*
 * Pins down how an extension's environment is put together and used: secrets are fetched by key
 * and merged into the given variables, references in text are replaced from the result, and
 * resolving a whole configuration combines both steps. A fake secret source records each key it is
 * asked for, so the tests can check the lookups that did not happen as well as the values. Exact
 * log lines are part of what is checked.
 */
#include "tovan/extension_manager/env_resolution.hpp"

#include <gtest/gtest.h>

#include "tovan/log_capture/log_capture.hpp"

namespace tovan::extension_manager {
namespace {

using tovan::log_capture::LogCapture;
using Lines = std::vector<std::string>;

// Environment first (the upper-case name, its text parsed as JSON when it parses), then
// the stored secrets, as the configuration store reads them.
class FakeSecrets : public SecretSource {
public:
  std::map<std::string, std::string> environment;
  std::map<std::string, Json> stored;
  // Mutable because the lookup is const yet has to record its calls.
  mutable std::vector<std::string> asked;

  std::expected<Json, std::string> get_secret(std::string_view key) const override {
    asked.emplace_back(key);
    std::string upper(key);
    // The cast to unsigned char is needed: toupper is undefined for negative char values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (auto it = environment.find(upper); it != environment.end()) {
      auto parsed = json::parse(it->second);
      // Text that does not parse as JSON is still a value and comes back as a plain string.
      return parsed ? *parsed : Json(it->second);
    }
    if (auto it = stored.find(std::string(key)); it != stored.end()) return it->second;
    return std::unexpected("Configuration value not found: " + std::string(key));
  }
};

TEST(MergeEnvironments, SecretsJoinTheEnvironmentByTheirKinds) {
  FakeSecrets secrets;
  // Parsing decides the kinds: "lower" is found as LOWER and loses its JSON quotes, NULLED becomes
  // null, NUM a number and FLAG a boolean. Only strings may join the environment.
  secrets.environment = {{"LOWER", "\"from env\""}, {"NULLED", "null"}, {"NUM", "123"}, {"FLAG", "true"}};
  secrets.stored = {{"OBJ", json::parse(R"({"type":"oauth","v":1})").value()}, {"PATH", "/evil"}, {"TOKEN", "t0k"}};
  extension::Envs envs = extension::Envs::create({{"HELD", "mine"}});
  LogCapture::get().take();
  auto merged = merge_environments(envs, {"HELD", "lower", "NULLED", "NUM", "FLAG", "OBJ", "PATH", "TOKEN", "TOKEN"},
                                   "My Ext", secrets);
  ASSERT_TRUE(merged) << merged.error().display();
  EXPECT_EQ(*merged, (EnvMap{{"HELD", "mine"}, {"lower", "from env"}, {"TOKEN", "t0k"}}));
  // HELD is not looked up because the given variables already hold it. TOKEN is listed twice but
  // asked for once, since the first lookup put it in the merged map.
  EXPECT_EQ(secrets.asked, (Lines{"lower", "NULLED", "NUM", "FLAG", "OBJ", "PATH", "TOKEN"}));
  const std::string t = "tovan::agents::extension_manager";
  // The value_type text comes from the "type" member of an object secret, here "oauth"; the number
  // and the boolean have none and are logged as unknown. PATH is a string, but it is refused by
  // name under another log target.
  EXPECT_EQ(LogCapture::get().take(),
            (Lines{"WARN " + t + " Secret key not found in config (returned null). key=NULLED ext_name=My Ext",
                   "WARN " + t + " Secret value is not a string; skipping. key=NUM ext_name=My Ext value_type=unknown",
                   "WARN " + t + " Secret value is not a string; skipping. key=FLAG ext_name=My Ext value_type=unknown",
                   "WARN " + t + " Secret value is not a string; skipping. key=OBJ ext_name=My Ext value_type=oauth",
                   "WARN tovan::agents::extension Skipping disallowed env var: PATH"}));
}

TEST(MergeEnvironments, AMissingSecretStopsTheMerge) {
  FakeSecrets secrets;
  secrets.stored = {{"B", "b"}};
  LogCapture::get().take();
  auto merged = merge_environments({}, {"A", "B"}, "x", secrets);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().display(),
            "invalid config: Failed to fetch secret 'A' from config: Configuration value not found: A");
  // B is stored and could be read, but the failure on A ends the merge before B is asked for.
  EXPECT_EQ(secrets.asked, Lines{"A"});
  EXPECT_EQ(LogCapture::get().take(),
            Lines{"ERROR tovan::agents::extension_manager Failed to fetch secret from config. key=A ext_name=x "
                  "error=Configuration value not found: A"});
}

TEST(SubstituteEnvVars, ReferenceForms) {
  const EnvMap env = {{"A", "x"}};
  // An unknown reference stays as written. A bare name runs as far as it can, so "$A_b" refers to
  // A_b and not to A, while "$A/b" stops at the slash. When a name also appears in braces, its
  // bare form is left alone: "${A}-$A" gives "x-$A".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"${A}", "x"},         {"${ A }", "x"},  {"$A/b", "x/b"}, {"$A_b", "$A_b"}, {"${A}-$A", "x-$A"},
      {"${NOPE}", "${NOPE}"}, {"$NOPE", "$NOPE"}, {"$1", "$1"},  {"$$", "$$"},     {"${}", "${}"},
      {"${A", "${A"},        {"", ""},         {"$$A", "$x"},   {"a${A}b${A}", "axbx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(substitute_env_vars(in, env), out) << in;
  // A replaced value can be replaced again, but only when the original text names the second
  // variable too. Here "$A $B" becomes "$B $B" and then "y y"; on the next line B is not named, so
  // the "$B" that came from A stays.
  EXPECT_EQ(substitute_env_vars("$A $B", {{"A", "$B"}, {"B", "y"}}), "y y");
  EXPECT_EQ(substitute_env_vars("$A", {{"A", "$B"}, {"B", "y"}}), "$B");
  // A name that is a prefix of another must not eat into it: "$HOMEDIR" gives "/d", not "/hDIR".
  EXPECT_EQ(substitute_env_vars("$HOME and $HOMEDIR", {{"HOME", "/h"}, {"HOMEDIR", "/d"}}), "/h and /d");
  EXPECT_EQ(substitute_env_vars("$A $AB", {{"A", "1"}, {"AB", "2"}}), "1 2");
  EXPECT_EQ(substitute_env_vars("$AB $A", {{"A", "1"}}), "$AB 1");
  EXPECT_EQ(substitute_env_vars("$HOME and ${HOME}", {{"HOME", "x"}}), "$HOME and x");
  EXPECT_EQ(substitute_env_vars("${A}", {}), "${A}");
}

TEST(Resolve, StdioAndStreamableHttp) {
  FakeSecrets secrets;
  secrets.stored = {{"KEY", "k1"}, {"CLIENT_SECRET", "cs"}};
  extension::ExtensionConfig stdio = extension::StdioExtension{
      .name = "s", .cmd = "$KEY", .args = {"${KEY}"}, .envs = extension::Envs::create({{"DIR", "/w"}}),
      .env_keys = {"KEY"}, .cwd = "${DIR}/sub"};
  auto r = resolve(stdio, secrets);
  ASSERT_TRUE(r) << r.error().display();
  const auto* s = r->as<extension::StdioExtension>();
  // Fetched secrets join the variables, and the key list is emptied, so the resolved configuration
  // carries values where it had keys.
  EXPECT_EQ(s->envs.entries(), (EnvMap{{"DIR", "/w"}, {"KEY", "k1"}}));
  EXPECT_TRUE(s->env_keys.empty());
  EXPECT_EQ(s->cwd, "/w/sub");
  EXPECT_EQ(s->cmd, "$KEY");  // cmd and args are not substituted here
  EXPECT_EQ(s->args, std::vector<std::string>{"${KEY}"});

  extension::ExtensionConfig http = extension::StreamableHttpExtension{
      .name = "h", .uri = "https://h/${KEY}", .env_keys = {"KEY"}, .headers = {{"Authorization", "Bearer $KEY"}},
      .socket = "$NOPE", .client_id = "${ KEY }", .client_secret_key = "CLIENT_SECRET"};
  auto h = resolve(http, secrets);
  ASSERT_TRUE(h) << h.error().display();
  const auto* x = h->as<extension::StreamableHttpExtension>();
  EXPECT_EQ(x->uri, "https://h/k1");
  EXPECT_EQ(x->headers.at("Authorization"), "Bearer k1");
  EXPECT_EQ(x->socket, "$NOPE");
  EXPECT_EQ(x->client_id, "k1");
  // This field keeps the name of the secret, not its value. The value goes into the variables
  // under that name.
  EXPECT_EQ(x->client_secret_key, "CLIENT_SECRET");
  EXPECT_EQ(x->envs.entries(), (EnvMap{{"CLIENT_SECRET", "cs"}, {"KEY", "k1"}}));
  EXPECT_TRUE(x->env_keys.empty());

  // Resolving again reads nothing: only the client secret is appended again, and it is held.
  secrets.asked.clear();
  ASSERT_TRUE(resolve(*h, secrets));
  EXPECT_TRUE(secrets.asked.empty());

  extension::ExtensionConfig missing = extension::StreamableHttpExtension{
      .name = "h", .uri = "u", .env_keys = {"CLIENT_SECRET2"}, .client_secret_key = "CLIENT_SECRET2"};
  secrets.asked.clear();
  auto failed = resolve(missing, secrets);
  ASSERT_FALSE(failed);
  EXPECT_EQ(secrets.asked, Lines{"CLIENT_SECRET2"});  // not added twice

  extension::ExtensionConfig platform = extension::PlatformExtension{.name = "p"};
  // A platform extension comes back equal to what was passed in.
  EXPECT_EQ(resolve(platform, secrets).value(), platform);
}

}  // namespace
}  // namespace tovan::extension_manager
