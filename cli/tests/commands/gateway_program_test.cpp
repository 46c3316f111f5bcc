// `tovan gateway` pair, status and stop through the built program.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "program_fixture.hpp"
#include "tovan/base/json.hpp"
#include "tovan/config/secret_store.hpp"

namespace tovan::cli::testing {
namespace {


// Each call of the program is a new process, so a test's calls share nothing but the files under
// root(). Settings and pairings are in config.yaml, tokens and pending codes in secrets.yaml, and
// the tests read or write both directly.
class GatewayProgramTest : public ProgramTest {
protected:
  // Creates the folder on each call, so a test can write a file before the program has ever run;
  // opening a file in a missing folder would fail.
  std::filesystem::path config_dir() {
    std::filesystem::create_directories(root() / "config");
    return root() / "config";
  }
  // Replaces the whole file, so a second call with the same name drops what the first one wrote.
  void write(const std::string& name, const std::string& text) { std::ofstream(config_dir() / name) << text; }
  Json pending_codes() {
    // Gives null both when the secrets file cannot be read and when it holds no pending codes;
    // otherwise the stored record, whose `codes` list is in the order of pairing.
    auto secrets = config::FileSecretStore::read_values_file(config_dir() / "secrets.yaml");
    if (!secrets || !secrets->contains("gateway_pending_codes")) return nullptr;
    return secrets->at("gateway_pending_codes");
  }
};

TEST_F(GatewayProgramTest, PairPrintsTheCodeAndItsExpiryAndStoresItAsASecret) {
  // Taken before the program starts, so the expiry cannot be less than 300 seconds after it. The
  // 60 seconds allowed on top cover a slow run: with `before` at 1000, an expiry from 1300 to 1360
  // passes.
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  auto out = tovan({"gateway", "pair", "telegram"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  std::smatch m;
  // regex_match must cover the whole output, so any extra line fails. The character set leaves out
  // I, O, 0 and 1, which are easily misread when a code is typed by hand.
  ASSERT_TRUE(std::regex_match(out.stdout_text, m,
                               std::regex("Pairing code: ([A-HJ-NP-Z2-9]{6})\nExpires at: (\\d\\d):(\\d\\d):(\\d\\d)\n")))
      << out.stdout_text;
  const std::string code = m[1];

  const Json record = pending_codes();
  ASSERT_EQ(record["codes"].size(), 1u) << record.dump();
  EXPECT_EQ(record["codes"][0]["code"], code);
  EXPECT_EQ(record["codes"][0]["gateway_type"], "telegram");
  const auto expires = record["codes"][0]["expires_at"].get<std::int64_t>();
  EXPECT_GE(expires, before + 300);
  EXPECT_LE(expires, before + 300 + 60);
  // The printed time is that expiry on the UTC clock.
  const auto t = static_cast<std::time_t>(expires);
  // An expiry of 1300, for example, must have been printed as 00:21:40. Comparing the fields as
  // numbers avoids formatting the time a second time here.
  std::tm tm{};
  gmtime_r(&t, &tm);
  EXPECT_EQ(std::stoi(m[2]), tm.tm_hour);
  EXPECT_EQ(std::stoi(m[3]), tm.tm_min);
  EXPECT_EQ(std::stoi(m[4]), tm.tm_sec);
  // The code is a secret: never in the ordinary configuration.
  std::ifstream plain(config_dir() / "config.yaml");
  const std::string plain_text((std::istreambuf_iterator<char>(plain)), {});
  EXPECT_EQ(plain_text.find(code), std::string::npos);

  // `gw` is a short name for the same command. The second code is added behind the first instead
  // of replacing it, so both can be pending at once.
  auto second = tovan({"gw", "pair", "slack"});
  ASSERT_EQ(second.status.code, 0) << second.stderr_text;
  ASSERT_EQ(pending_codes()["codes"].size(), 2u);
  EXPECT_EQ(pending_codes()["codes"][1]["gateway_type"], "slack");
}

TEST_F(GatewayProgramTest, PairRefusesWhileLegacyCodesRemain) {
  // The variable stands in for a code kept in ordinary configuration. Its expiry of 1 is long
  // past, yet the code still blocks pairing: the command prints no new code and records the old
  // one as imported.
  auto out = tovan({"gateway", "pair", "telegram"},
                   {{"GATEWAY_PENDING_CODES", R"([{"code":"ABCDEF","gateway_type":"telegram","expires_at":1}])"}});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_NE(out.stderr_text.find("Error: legacy pending codes remain in ordinary configuration and have been revoked"),
            std::string::npos)
      << out.stderr_text;
  EXPECT_EQ(pending_codes()["imported_legacy_codes"], Json::array({"ABCDEF"}));
}

TEST_F(GatewayProgramTest, StatusJoinsSavedGatewaysWithTheirSecretsAndPairings) {
  // With neither file present the command still succeeds and prints a plain sentence instead of an
  // empty list.
  auto empty = tovan({"gateway", "status"});
  ASSERT_EQ(empty.status.code, 0) << empty.stderr_text;
  EXPECT_EQ(empty.stdout_text, "No gateways configured.\n");

  write("config.yaml", R"(gateway_configs:
  - {gateway_type: telegram, max_sessions: 0, allowed_user_ids: ["42"]}
  - {gateway_type: discord, max_sessions: 0, allowed_user_ids: null}
gateway_pairings:
  - {platform: telegram, user_id: "42", display_name: Ann, state: {state: paired, session_id: s1, paired_at: 1}}
  - {platform: telegram, user_id: "43", display_name: null, state: {state: paired, session_id: s2, paired_at: 2}}
  - {platform: telegram, user_id: "44", display_name: Cy, state: {state: unpaired}}
)");
  // Without its secret a saved gateway is not listed.
  auto no_secret = tovan({"gateway", "status"});
  EXPECT_EQ(no_secret.stdout_text, "No gateways configured.\n");

  write("secrets.yaml", "gateway_platform_config_telegram: {bot_token: \"123:abc\"}\n"
                        "gateway_platform_config_discord: {bot_token: \"x\"}\n");
  auto out = tovan({"gateway", "status"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  // Sorted by type; the token never shows.
  const std::string a = "discord: stopped (0 paired users)\ntelegram: stopped (2 paired users)\n";
  // rfind with position 0 tests for a prefix. Telegram counts 2 of its 3 pairings because user 44
  // is in the unpaired state.
  ASSERT_EQ(out.stdout_text.rfind(a, 0), 0u) << out.stdout_text;
  const auto users = out.stdout_text.substr(a.size());
  // The order of the user lines is left open, so both are accepted. User 43 has no display name
  // and is shown by id.
  EXPECT_TRUE(users == "  - telegram/Ann (session: s1)\n  - telegram/43 (session: s2)\n" ||
              users == "  - telegram/43 (session: s2)\n  - telegram/Ann (session: s1)\n")
      << users;
  EXPECT_EQ(out.stdout_text.find("123:abc"), std::string::npos);
}

// An entry may be a list of type, session limit and allowed users instead of a mapping. The third
// item may be null or left out, so lengths 2 and 3 are accepted.
TEST_F(GatewayProgramTest, StatusReadsEntriesWrittenByPositionInJsonText) {
  write("secrets.yaml", "gateway_platform_config_telegram: {bot_token: \"123:abc\"}\n"
                        "gateway_platform_config_discord: {bot_token: \"x\"}\n");
  const std::string both = "discord: stopped (0 paired users)\ntelegram: stopped (0 paired users)\n";
  struct Case {
    std::string variable;  // GATEWAY_CONFIGS
    std::string listed;
  };
  // The second case mixes both forms in one list. The last two have entries of 4 items and 1 item;
  // in the 4-item case the well-formed discord entry beside it is lost too.
  const Case cases[] = {
      {R"([["telegram", 0, ["42"]], ["discord", 3]])", both},
      {R"([["telegram", 0, null], {"gateway_type": "discord", "max_sessions": 1}])", both},
      // Any other length makes the whole list unreadable.
      {R"([["telegram", 0, ["42"], "extra"], ["discord", 3]])", "No gateways configured.\n"},
      {R"([["telegram"]])", "No gateways configured.\n"},
  };
  for (const auto& c : cases) {
    // The list comes from the environment, while the tokens come from the secrets file written
    // above; without them no case could list a gateway.
    auto out = tovan({"gateway", "status"}, {{"GATEWAY_CONFIGS", c.variable}});
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text, c.listed) << c.variable;
  }
  // In the file, an entry is a mapping; a YAML string holds JSON text.
  write("config.yaml", "gateway_configs:\n  - [telegram, 0]\n");
  // A YAML list in the place of a mapping is not read by position, so the gateway is missing
  // although its token is stored.
  EXPECT_EQ(tovan({"gateway", "status"}).stdout_text, "No gateways configured.\n");
  write("config.yaml", "gateway_configs: '[[\"telegram\", 0]]'\n");
  // The same entry inside a quoted string is parsed as JSON text, where the form by position is
  // allowed.
  EXPECT_EQ(tovan({"gateway", "status"}).stdout_text, "telegram: stopped (0 paired users)\n");
}

TEST_F(GatewayProgramTest, StartRefusesAnUnknownTypeAndSavesNothing) {
  // "Telegram" with a capital shows that the type is matched exactly. "slack" can be paired, as an
  // earlier test does, but not started.
  for (const char* type : {"slack", "Telegram"}) {
    auto out = tovan({"gateway", "start", type, "--bot-token", "123:abc"});
    EXPECT_EQ(out.status.code, 1) << type;
    EXPECT_NE(out.stderr_text.find(std::string("Error: Unknown gateway type: ") + type), std::string::npos) << out.stderr_text;
  }
  // The type is checked before the token is stored, so a refused start leaves no secrets file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "secrets.yaml"));
  auto missing_token = tovan({"gateway", "start", "telegram"});
  // A missing option is a command line error with exit code 2, unlike the refusals above, which
  // exit with 1.
  EXPECT_EQ(missing_token.status.code, 2);
}

TEST_F(GatewayProgramTest, HelpNamesTheGatewaysItManages) {
  auto out = tovan({"gateway", "--help"});
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_TRUE(out.stdout_text.starts_with("Manage gateways for external platform integrations (e.g., Telegram)\n"))
      << out.stdout_text;
}

// Each sub-command needs the process's agents; a session store that cannot open is
// its error, before anything is printed or stored.
TEST_F(GatewayProgramTest, EverySubCommandFailsWithoutTheSessionStore) {
  std::filesystem::create_directories(root() / "data");
  // A plain file stands where the session store needs a folder, so the store cannot be opened.
  std::ofstream(root() / "data" / "sessions") << "not a folder";
  const std::vector<std::vector<std::string>> commands = {
      {"gateway", "status"}, {"gateway", "pair", "telegram"}, {"gateway", "stop", "telegram"},
      {"gateway", "start", "telegram", "--bot-token", "123:abc"}};
  for (const auto& args : commands) {
    auto out = tovan(args);
    EXPECT_EQ(out.status.code, 1) << args[1] << "\n" << out.stderr_text;
    EXPECT_EQ(out.stdout_text, "") << args[1];
    EXPECT_TRUE(out.stderr_text.starts_with("Error: ")) << args[1] << "\n" << out.stderr_text;
    // `stop` would fail anyway because nothing runs. Without that message, the failure must have
    // come from the store, before the gateway was looked up.
    EXPECT_EQ(out.stderr_text.find("is not running"), std::string::npos) << out.stderr_text;
  }
  // Covers `pair` and `start` together: had either gone on past the store error, its code or token
  // would have created this file.
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "secrets.yaml"));
}

TEST_F(GatewayProgramTest, StopOfAGatewayThisProcessDoesNotRun) {
  // Running gateways belong to the process that started them, so a fresh process finds none to
  // stop, even for a known type.
  auto out = tovan({"gateway", "stop", "telegram"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_NE(out.stderr_text.find("Error: Gateway 'telegram' is not running"), std::string::npos) << out.stderr_text;
}

}  // namespace
}  // namespace tovan::cli::testing
