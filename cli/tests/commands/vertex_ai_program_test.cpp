// Vertex AI turns through the built program: a service-account file signs its assertion,
// the loopback server plays Google's token endpoint, Vertex AI, the Cloud Resource Manager
// and the metadata server. HOME is a test folder so the user's own gcloud files stay out.
#include <filesystem>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/base/base64.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/json.hpp"

namespace tovan::cli::testing {
namespace {

using Env = std::map<std::string, std::string>;
using loopback::RecordedRequest;
using loopback::Reply;
using tovan::provider::Json;

constexpr std::string_view kGeminiPath =
    "/v1beta1/projects/p1/locations/us-central1/publishers/google/models/gemini-2.5-flash:streamGenerateContent?alt=sse";

Reply gemini_answer(std::string_view text) {
  return Reply::sse_data({R"({"candidates":[{"content":{"role":"model","parts":[{"text":")" + std::string(text) +
                          R"("}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})"});
}

Reply token_answer(std::string_view token) {
  return Reply::json(200, R"({"access_token":")" + std::string(token) + R"(","expires_in":3600,"token_type":"Bearer"})");
}

std::vector<RecordedRequest> to_path(const loopback::Server& server, std::string_view prefix) {
  std::vector<RecordedRequest> out;
  for (const auto& r : server.requests()) {
    if (r.target.starts_with(prefix)) out.push_back(r);
  }
  return out;
}

std::string both(const os::ProcessOutput& r) { return r.stdout_text + r.stderr_text; }

// The value of one pair of a form body.
std::string form_value(const std::string& body, const std::string& key) {
  std::size_t start = 0;
  while (start <= body.size()) {
    const auto end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    if (pair.starts_with(key + "=")) {
      std::string v = pair.substr(key.size() + 1), out;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
          out.push_back(static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16)));
          i += 2;
        } else {
          out.push_back(v[i] == '+' ? ' ' : v[i]);
        }
      }
      return out;
    }
    start = end + 1;
  }
  return {};
}

class VertexTurns : public ProgramTest {
protected:
  VertexTurns() : key_(EVP_RSA_gen(2048), &EVP_PKEY_free) {
    std::filesystem::create_directories(root() / "home");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    Json sa = {{"type", "service_account"},
               {"project_id", "p1"},
               {"client_email", "agent@p1.iam.gserviceaccount.com"},
               {"private_key", std::string(data, static_cast<std::size_t>(n))},
               {"token_uri", server.url("/token")}};
    std::ofstream(root() / "sa.json") << sa.dump();
  }

  Env env(std::string model = "gemini-2.5-flash") {
    return {{"TOVAN_PROVIDER", "gcp_vertex_ai"},
            {"TOVAN_MODEL", std::move(model)},
            {"HOME", (root() / "home").string()},
            {"GOOGLE_APPLICATION_CREDENTIALS", (root() / "sa.json").string()},
            {"GCP_PROJECT_ID", "p1"},
            {"GCP_LOCATION", "us-central1"},
            {"GCP_VERTEX_AI_HOST", server.url()},
            {"GCP_RESOURCE_MANAGER_URL", server.url()},
            // Never the real metadata server: a closed loopback port.
            {"GCP_METADATA_HOST", "http://127.0.0.1:9"},
            {"GCP_INITIAL_RETRY_INTERVAL_MS", "1"},
            {"GCP_MAX_RETRY_INTERVAL_MS", "5"},
            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
            {"NO_COLOR", "1"}};
  }

  os::ProcessOutput term_run(Env e, std::string prompt) {
    e["AGENT_SESSION_ID"] = term_session_id({{"HOME", (root() / "home").string()}});
    if (e["AGENT_SESSION_ID"].empty()) return {};
    return tovan({"term", "run", std::move(prompt)}, std::move(e));
  }

  bool signed_by_key(const std::string& jwt) {
    const auto dot = jwt.rfind('.');
    auto signature = base64_url_decode(jwt.substr(dot + 1));
    if (!signature) return false;
    const std::string input = jwt.substr(0, dot);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  }

  loopback::Server server;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

TEST_F(VertexTurns, ServiceAccountAssertionBuysTheTokenTheTurnSends) {
  server.handle([](const RecordedRequest& r) {
    if (r.target == "/token") return token_answer("at-1");
    return gemini_answer("vertex answer");
  });
  auto r = term_run(env(), "say hi");
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("vertex answer"), std::string::npos) << r.stdout_text;

  auto tokens = to_path(server, "/token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(form_value(tokens[0].body, "grant_type"), "urn:ietf:params:oauth:grant-type:jwt-bearer");
  EXPECT_EQ(form_value(tokens[0].body, "scope"), "https://www.googleapis.com/auth/cloud-platform");
  const std::string jwt = form_value(tokens[0].body, "assertion");
  EXPECT_TRUE(signed_by_key(jwt)) << jwt;
  const auto first = jwt.find('.');
  auto claims = Json::parse(*base64_url_decode(jwt.substr(first + 1, jwt.rfind('.') - first - 1)));
  EXPECT_EQ(claims["iss"], "agent@p1.iam.gserviceaccount.com");
  EXPECT_EQ(claims["sub"], claims["iss"]);
  EXPECT_EQ(claims["aud"], server.url("/token"));
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);

  auto sent = to_path(server, "/v1beta1/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, kGeminiPath);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer at-1");
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  const auto body = Json::parse(sent[0].body);
  EXPECT_TRUE(body.contains("contents")) << sent[0].body;
  EXPECT_FALSE(body.contains("model"));

  auto check = tovan({"info", "--check"}, env());
  EXPECT_EQ(check.status.code, 0) << both(check);
  EXPECT_NE(check.stdout_text.find("Connection:"), std::string::npos) << check.stdout_text;
}

// The thinking budget is read for each request: a tool call that changes the setting within
// the turn changes what the next request asks for.
TEST_F(VertexTurns, TheThinkingBudgetIsReadForEachRequest) {
  const std::filesystem::path config = root() / "config" / "config.yaml";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << "GEMINI25_THINKING_BUDGET: 1024\n";
  const Json command{{"command", "printf 'GEMINI25_THINKING_BUDGET: 2048\\n' > '" + config.string() + "'"}};
  const std::string call = R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"id":"c1",)"
                           R"("name":"developer__shell","args":)" + command.dump() + R"(}}]},"finishReason":"STOP"}]})";
  int turns = 0;
  server.handle([&](const RecordedRequest& r) {
    if (r.target == "/token") return token_answer("at-1");
    return ++turns == 1 ? Reply::sse_data({call}) : gemini_answer("budget noted");
  });
  auto e = env();
  e["TOVAN_MODE"] = "auto";
  auto r = tovan({"run", "-t", "change the budget"}, e);
  ASSERT_EQ(r.status.code, 0) << both(r);
  auto sent = to_path(server, "/v1beta1/");
  ASSERT_EQ(sent.size(), 2u);
  std::vector<Json> budgets;
  for (const auto& s : sent) {
    budgets.push_back(Json::parse(s.body)["generationConfig"]["thinkingConfig"].value("thinkingBudget", Json()));
  }
  EXPECT_EQ(budgets, (std::vector<Json>{1024, 2048})) << sent[0].body << "\n" << sent[1].body;
}

// The model requests answer `replies` in turn (then 500); the token endpoint always answers.
void script(loopback::Server& server, std::vector<Reply> replies) {
  auto queue = std::make_shared<std::vector<Reply>>(std::move(replies));
  auto next = std::make_shared<std::size_t>(0);
  server.handle([queue, next](const RecordedRequest& r) {
    if (r.target == "/token") return token_answer("at-1");
    if (*next < queue->size()) return (*queue)[(*next)++];
    return Reply::json(500, "{}");
  });
}

// Exhausted quota and an overloaded backend are waited out, each kind counted on its own;
// the token bought for the first attempt serves them all.
TEST_F(VertexTurns, QuotaAndOverloadAnswersAreRetried) {
  script(server, {Reply::text(429, "Exceeded the Provisioned Throughput for this model"), Reply(529),
                  gemini_answer("after the wait")});
  auto e = env();
  e["GCP_MAX_RETRIES"] = "+1";
  auto r = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("after the wait"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(to_path(server, "/v1beta1/").size(), 3u);
  EXPECT_EQ(to_path(server, "/token").size(), 1u);
}

TEST_F(VertexTurns, RetriesEndWithTheLastStoredMessage) {
  const std::string hint = "See https://cloud.google.com/vertex-ai/generative-ai/docs/error-code-429";
  struct Case {
    std::string max_retries;
    std::vector<std::pair<int, std::string>> answers;  // status, body
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"0", {{429, "busy"}}, "Exceeded max retries (0) for 429"},
      {"0", {{529, "busy"}}, "Exceeded max retries (0) for 529"},
      {"1", {{429, "busy"}, {429, "busy"}}, "Pay-as-you-go resource exhausted: " + hint},
      {"1", {{429, "Exceeded the Provisioned Throughput"}, {429, "busy"}}, "Exceeded the Provisioned Throughput: " + hint},
      // The marker is compared as written.
      {"1", {{429, "exceeded the provisioned throughput"}, {429, "busy"}}, "Pay-as-you-go resource exhausted: " + hint},
      // The kind over its limit returns what the other kind stored last.
      {"1", {{429, "busy"}, {529, "busy"}, {429, "busy"}}, "Vertex AI Provider API is temporarily overloaded."},
  };
  script(server, {});
  for (const auto& c : cases) {
    loopback::Server vertex;
    std::vector<Reply> replies;
    for (const auto& [status, body] : c.answers) replies.push_back(Reply::text(status, body));
    script(vertex, std::move(replies));
    auto e = env();
    e["GCP_MAX_RETRIES"] = c.max_retries;
    e["GCP_VERTEX_AI_HOST"] = vertex.url();
    auto r = tovan({"run", "-t", "say hi"}, e);
    EXPECT_NE(r.status.code, 0) << c.shown;
    EXPECT_NE(both(r).find(c.shown), std::string::npos) << c.shown << "\n" << both(r);
    EXPECT_EQ(to_path(vertex, "/v1beta1/").size(), c.answers.size()) << c.shown;
  }
}

// Claude goes in the Anthropic format; a refusal in the configured location is tried once
// more where the model is served.
TEST_F(VertexTurns, ClaudeFallsBackToItsKnownLocation) {
  server.handle([](const RecordedRequest& r) {
    if (r.target == "/token") return token_answer("at-1");
    if (r.target.find("/locations/us-east5/") != std::string::npos) return anthropic_answer("from us-east5");
    return Reply::json(404, R"({"error":{"code":404,"message":"Publisher model not found"}})");
  });
  auto r = tovan({"run", "-t", "say hi"}, env("claude-sonnet-4@20250514"));
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("from us-east5"), std::string::npos) << r.stdout_text;
  auto sent = to_path(server, "/v1/");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target,
            "/v1/projects/p1/locations/us-central1/publishers/anthropic/models/claude-sonnet-4@20250514:streamRawPredict");
  EXPECT_EQ(sent[1].target,
            "/v1/projects/p1/locations/us-east5/publishers/anthropic/models/claude-sonnet-4@20250514:streamRawPredict");
  const auto body = Json::parse(sent[1].body);
  EXPECT_FALSE(body.contains("model"));
  EXPECT_EQ(body["anthropic_version"], "vertex-2023-10-16");
  EXPECT_EQ(body["stream"], true);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[keys.size() - 2], "anthropic_version");
  EXPECT_EQ(keys.back(), "stream");
}

// A refused token makes the sender find the credentials again and buy a new token, once.
TEST_F(VertexTurns, RefusedTokenReloadsTheCredentialsOnce) {
  int tokens = 0;
  server.handle([&tokens](const RecordedRequest& r) {
    if (r.target == "/token") return token_answer("at-" + std::to_string(++tokens));
    if (r.header("Authorization") == "Bearer at-1") return Reply::json(401, "{}");
    return gemini_answer("with a new token");
  });
  auto r = tovan({"run", "-t", "say hi"}, env());
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("with a new token"), std::string::npos) << r.stdout_text;
  EXPECT_EQ(to_path(server, "/token").size(), 2u);

  server.handle([](const RecordedRequest& r) {
    if (r.target == "/token") return token_answer("at-x");
    return Reply::json(403, "{}");
  });
  auto refused = tovan({"run", "-t", "say hi"}, env());
  EXPECT_NE(refused.status.code, 0);
  EXPECT_NE(both(refused).find("Authentication failed with status: 403 Forbidden"), std::string::npos) << both(refused);
}

TEST_F(VertexTurns, CredentialsComeFromTheMetadataServerWhenNoFileIsThere) {
  loopback::Server metadata;
  metadata.handle([](const RecordedRequest&) { return token_answer("meta-1"); });
  server.handle([](const RecordedRequest&) { return gemini_answer("via metadata"); });
  auto e = env();
  e.erase("GOOGLE_APPLICATION_CREDENTIALS");
  e["GCP_METADATA_HOST"] = metadata.url();
  auto r = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(r.status.code, 0) << both(r);
  EXPECT_NE(r.stdout_text.find("via metadata"), std::string::npos) << r.stdout_text;
  auto asked = metadata.requests();
  ASSERT_GE(asked.size(), 2u);  // the probe, then the token
  for (const auto& a : asked) {
    EXPECT_EQ(a.target, "/computeMetadata/v1/instance/service-accounts/default/token");
    EXPECT_EQ(a.header("Metadata-Flavor"), "Google");
  }
  EXPECT_EQ(to_path(server, "/v1beta1/")[0].header("Authorization"), "Bearer meta-1");

  // The gcloud file in the home folder comes before the metadata server.
  std::filesystem::create_directories(root() / "home" / ".config" / "gcloud");
  std::ofstream(root() / "home" / ".config" / "gcloud" / "application_default_credentials.json")
      << R"({"type":"authorized_user","client_id":"cid","client_secret":"cs","refresh_token":"rt"})";
  e["GOOGLE_OAUTH_TOKEN_URL"] = server.url("/oauth-token");
  server.handle([](const RecordedRequest& r) {
    if (r.target == "/oauth-token") return token_answer("user-1");
    return gemini_answer("as the user");
  });
  auto user = tovan({"run", "-t", "say hi"}, e);
  ASSERT_EQ(user.status.code, 0) << both(user);
  auto exchanged = to_path(server, "/oauth-token");
  ASSERT_EQ(exchanged.size(), 1u);
  EXPECT_EQ(exchanged[0].body,
            "client_id=cid&client_secret=cs&refresh_token=rt&grant_type=refresh_token&scope=https%3A%2F%2Fwww."
            "googleapis.com%2Fauth%2Fcloud-platform");
  EXPECT_EQ(to_path(server, "/v1beta1/").back().header("Authorization"), "Bearer user-1");
}

TEST_F(VertexTurns, MissingOrBrokenCredentialsStopBeforeAnyTurn) {
  struct Case {
    std::optional<std::string> file_text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Failed to load credentials: Failed to read credentials from"},
      {R"({"type":"external_account"})", "Failed to load credentials: Invalid credentials format:"},
      {R"({"type":"service_account","client_email":"a","private_key":"k"})",
       "Failed to load credentials: Invalid credentials format:"},
      {R"({"type":"authorized_user","client_id":"a","client_id":"b","client_secret":"s","refresh_token":"r"})",
       "Failed to load credentials: Invalid credentials format: duplicate field `client_id`"},
  };
  for (const auto& c : cases) {
    auto e = env();
    const auto path = root() / "creds.json";
    std::filesystem::remove(path);
    if (c.file_text) std::ofstream(path) << *c.file_text;
    e["GOOGLE_APPLICATION_CREDENTIALS"] = path.string();
    auto r = tovan({"run", "-t", "say hi"}, e);
    EXPECT_NE(r.status.code, 0);
    EXPECT_NE(both(r).find(c.shown), std::string::npos) << c.shown << "\n" << both(r);
  }
  loopback::Server metadata;
  metadata.handle([](const RecordedRequest&) { return Reply::json(404, "{}"); });
  auto e = env();
  e.erase("GOOGLE_APPLICATION_CREDENTIALS");
  e["GCP_METADATA_HOST"] = metadata.url();
  auto none = tovan({"run", "-t", "say hi"}, e);
  EXPECT_NE(none.status.code, 0);
  EXPECT_NE(both(none).find("Failed to load credentials: No valid credentials found in any location"),
            std::string::npos)
      << both(none);
  EXPECT_EQ(server.request_count(), 0u);
}

// A model the service refuses names the models on offer, narrowed to those the project's
// organisation policy allows.
TEST_F(VertexTurns, RefusedModelNamesThePolicyAllowedModels) {
  server.handle([](const RecordedRequest& r) {
    if (r.target == "/token") return token_answer("at-1");
    if (r.target == "/v1/projects/p1:getEffectiveOrgPolicy") {
      return Reply::json(200, R"({"listPolicy":{"allowedValues":["publishers/google/models/gemini-2.5-pro:predict"]}})");
    }
    return Reply::json(404, R"({"error":{"code":404,"message":"model not found"}})");
  });
  auto r = tovan({"run", "-t", "say hi"}, env());
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE(both(r).find("Available models for this provider: gemini-2.5-pro"), std::string::npos) << both(r);
  EXPECT_EQ(both(r).find("claude-"), std::string::npos) << both(r);
  auto policy = to_path(server, "/v1/projects/p1:getEffectiveOrgPolicy");
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(Json::parse(policy[0].body), Json::parse(R"({"constraint":"constraints/vertexai.allowedModels"})"));
  EXPECT_EQ(policy[0].header("Authorization"), "Bearer at-1");
}

}  // namespace
}  // namespace tovan::cli::testing
