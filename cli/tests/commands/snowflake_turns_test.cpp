// Turns of the Snowflake kind through the built program. The account host is only
// reachable through HTTPS_PROXY: the loopback server answers the CONNECT and then serves
// HTTPS with a certificate for that host, trusted through TOVAN_CA_CERT_PATH.
#include <fstream>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::cli::testing {
namespace {

using Env = std::map<std::string, std::string>;

constexpr std::string_view kAccountHost = "acct.snowflakecomputing.com";

std::string delta(std::string_view inner) { return R"({"choices":[{"delta":)" + std::string(inner) + "}]}"; }

class SnowflakeTurns : public ProgramTest {
protected:
  SnowflakeTurns()
      : identity(loopback::make_self_signed_identity("acct", {std::string(kAccountHost)})),
        server({identity, std::nullopt, true}) {
    std::ofstream(root() / "ca.pem") << identity.cert_pem;
  }

  Env env() {
    return {{"TOVAN_PROVIDER", "snowflake"},
            {"TOVAN_MODEL", "claude-sonnet-4-5"},
            {"SNOWFLAKE_HOST", "Acct"},
            {"SNOWFLAKE_TOKEN", "pat-123"},
            {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(server.port())},
            {"NO_PROXY", ""},
            {"no_proxy", ""},
            {"TOVAN_CA_CERT_PATH", (root() / "ca.pem").string()},
            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
            {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
            {"NO_COLOR", "1"}};
  }

  loopback::TlsIdentity identity;
  loopback::Server server;
};

TEST_F(SnowflakeTurns, HeadlessTurnTunnelsToTheAccountAndGathersTheEvents) {
  server.reply(loopback::Reply::sse_data({
      delta(R"({"content_list":[{"type":"text","text":"Hello from "}]})"),
      delta(R"({"content":"Cortex."})"),
  }));
  auto r = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from Cortex."), std::string::npos) << r.stdout_text;

  ASSERT_EQ(server.tunnels(), std::vector<std::string>{std::string(kAccountHost) + ":443"});
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/v2/cortex/inference:complete");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer pat-123");
  EXPECT_EQ(sent[0].header("User-Agent"), "tovan");
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  const auto body = tovan::provider::Json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys.front(), "model");
  EXPECT_EQ(body["model"], "claude-sonnet-4-5");
  EXPECT_EQ(body["messages"][0]["role"], "system");
  // The prompt travels as a flat user entry, the turn context after it in the same entry.
  bool prompt_sent = false;
  for (const auto& m : body["messages"]) {
    prompt_sent |= m["role"] == "user" && m["content"].get<std::string>().starts_with("say hi\n<turn-context>");
  }
  EXPECT_TRUE(prompt_sent) << sent[0].body;
  // Claude Sonnet 4.5's catalogued output limit.
  EXPECT_EQ(body["max_tokens"], 64000);
  EXPECT_FALSE(body.contains("stream"));
  EXPECT_FALSE(body.contains("temperature"));
}

// A 200 answer whose body is an error object is a failed request: retried, then reported.
TEST_F(SnowflakeTurns, InBandErrorIsRetriedAndReported) {
  server.handle([](const loopback::RecordedRequest&) {
    return loopback::Reply::json(200, R"({"code":"390303","message":"Invalid OAuth access token."})");
  });
  auto r = tovan({"run", "-t", "say hi"}, env());
  // The turn answers the refusal as any other provider error, and the run fails.
  EXPECT_NE(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("Error: Ran into this error: "), std::string::npos) << r.stderr_text;
  EXPECT_NE((r.stdout_text + r.stderr_text).find("390303 - Invalid OAuth access token."), std::string::npos)
      << r.stdout_text << r.stderr_text;
  EXPECT_EQ(posts_of(server).size(), 4u);
}

// The events carry no end mark, so a body the server stops sending before its last chunk is
// no answer: each attempt fails, and the run says why instead of answering with half.
TEST_F(SnowflakeTurns, ABodyCutOffMidTransferIsNoAnswer) {
  server.handle([](const loopback::RecordedRequest&) {
    auto cut = loopback::Reply::sse_data({delta(R"({"content":"Half an ans"})")});
    return std::move(cut.close());
  });
  auto r = tovan({"run", "-t", "say hi"}, env());
  EXPECT_NE(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("Failed to read response body"), std::string::npos) << r.stderr_text;
  EXPECT_EQ(r.stdout_text.find("Half an ans"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(posts_of(server).size(), 4u);
}

// The other side of that check: an answer the server sends whole, in many small deltas
// as the real service streams it, is one answer, asked for once.
TEST_F(SnowflakeTurns, AnAnswerInManySmallDeltasIsWhole) {
  std::vector<std::string> deltas;
  std::string whole;
  for (int i = 0; i < 300; ++i) {
    const std::string piece = "w" + std::to_string(i) + " ";
    whole += piece;
    deltas.push_back(delta(R"({"content":")" + piece + R"("})"));
  }
  server.reply(loopback::Reply::sse_data(deltas));
  auto r = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find(whole.substr(0, whole.size() - 1)), std::string::npos) << r.stdout_text;
  EXPECT_EQ(posts_of(server).size(), 1u);
}

// The host from the configuration file and the token from the secret store.
TEST_F(SnowflakeTurns, SettingsComeFromTheConfigurationAndSecretFiles) {
  server.reply(loopback::Reply::sse_data({delta(R"({"content":"from files"})")}));
  std::filesystem::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml") << "SNOWFLAKE_HOST: https://ACCT.snowflakecomputing.com\n";
  std::ofstream(root() / "config" / "secrets.yaml") << "SNOWFLAKE_TOKEN: pat-secret\n";
  auto e = env();
  e.erase("SNOWFLAKE_HOST");
  e.erase("SNOWFLAKE_TOKEN");
  auto r = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("from files"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(server.tunnels(), std::vector<std::string>{std::string(kAccountHost) + ":443"});
  ASSERT_EQ(posts_of(server).size(), 1u);
  EXPECT_EQ(posts_of(server)[0].header("Authorization"), "Bearer pat-secret");

  std::filesystem::remove(root() / "config" / "secrets.yaml");
  auto missing = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(missing.status.code, 0);
  EXPECT_NE((missing.stdout_text + missing.stderr_text)
                .find("Did not find SNOWFLAKE_TOKEN in the environment, the config file or the secrets file"),
            std::string::npos)
      << missing.stdout_text << missing.stderr_text;
  EXPECT_EQ(posts_of(server).size(), 1u);
}

TEST_F(SnowflakeTurns, PlainHttpHostIsRefusedBeforeAnythingIsSent) {
  auto e = env();
  e["SNOWFLAKE_HOST"] = "http://acct.snowflakecomputing.com";
  auto r = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE((r.stdout_text + r.stderr_text).find("Snowflake host must use HTTPS"), std::string::npos)
      << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(server.tunnels().empty());
}

TEST_F(SnowflakeTurns, TerminalRunAndInfoCheckReachTheModel) {
  server.reply(loopback::Reply::sse_data({delta(R"({"content":"terminal answer"})")}));
  server.reply(loopback::Reply::sse_data({delta(R"({"content":"ok"})")}));
  server.reply(loopback::Reply::json(401, R"({"message":"bad token"})"));
  auto term_env = env();
  term_env["AGENT_SESSION_ID"] = term_session_id();
  ASSERT_FALSE(term_env["AGENT_SESSION_ID"].empty());
  auto term = tovan({"term", "run", "say hi"}, term_env);
  ASSERT_EQ(term.status.code, 0) << term.stdout_text << term.stderr_text;
  EXPECT_NE(term.stdout_text.find("terminal answer"), std::string::npos) << term.stdout_text;

  auto ok = tovan({"info", "--check"}, env());
  EXPECT_EQ(ok.status.code, 0) << ok.stdout_text << ok.stderr_text;
  EXPECT_NE(ok.stdout_text.find("Connection:"), std::string::npos) << ok.stdout_text;
  auto refused = tovan({"info", "--check"}, env());
  EXPECT_NE(refused.status.code, 0);
  EXPECT_NE(refused.stdout_text.find("Auth"), std::string::npos) << refused.stdout_text;
  EXPECT_EQ(posts_of(server).size(), 3u);
}

}  // namespace
}  // namespace tovan::cli::testing
