// Headless turns of the Azure kinds through the built program, each against a loopback
// server in the service's wire format: where each request goes, the credential header it
// carries, and the answer that reaches standard output. A fake `az` on PATH stands in
// for the Azure command-line tool.
#include <fstream>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// A chat-completions stream in three events: the whole text as one delta, a finish that carries
// the usage, and the closing "[DONE]". The text is pasted into the JSON as it stands, so it must
// hold no quote or backslash.
loopback::Reply chat_answer(std::string_view text) {
  return loopback::Reply::sse_data({
      R"({"id":"c1","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":")" +
          std::string(text) + R"("}}]})",
      R"({"id":"c1","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}],)"
      R"("usage":{"prompt_tokens":5,"completion_tokens":3,"total_tokens":8}})",
      "[DONE]",
  });
}

// The same answer as a Responses stream. The text appears only in the delta event, while the
// completed event lists an empty output, so words that reach standard output were read from the
// delta. As with chat_answer, the text is not escaped.
loopback::Reply responses_answer(std::string_view text) {
  return loopback::Reply::sse_data({
      R"({"type":"response.created","sequence_number":0,"response":{"id":"r1","object":"response","created_at":1,)"
      R"("status":"in_progress","model":"o3","output":[]}})",
      R"({"type":"response.output_text.delta","sequence_number":1,"item_id":"m1","output_index":0,"content_index":0,)"
      R"("delta":")" + std::string(text) + R"("})",
      R"({"type":"response.completed","sequence_number":2,"response":{"id":"r1","object":"response","created_at":1,)"
      R"("status":"completed","model":"o3","output":[],"usage":{"input_tokens":5,"output_tokens":3,"total_tokens":8}}})",
  });
}

// A Foundry project: its deployments listing, and each route answering in its own format.
loopback::Reply foundry_project(const loopback::RecordedRequest& r) {
  // Deployment names differ from the models behind them: "reasoner" stands for o3, so its name
  // alone does not give its route. The two OpenAI entries spell the publisher in different case,
  // and both are expected to work.
  if (r.method == "GET" && r.target.find("/deployments?") != std::string::npos) {
    return loopback::Reply::json(200, R"({"value":[)"
                                      R"({"name":"prod-chat","modelName":"gpt-4o","modelPublisher":"OpenAI"},)"
                                      R"({"name":"reasoner","modelName":"o3","modelPublisher":"openai"},)"
                                      R"({"name":"sonnet","modelName":"claude-sonnet-4-5","modelPublisher":"Anthropic"}]})");
  }
  // Whatever matches neither path gets the chat answer, so a wrong path can still look like a
  // working turn. That is why the tests check the request target as well as the printed text.
  if (r.target.find("/anthropic/") != std::string::npos) return anthropic_answer("from the Anthropic route");
  if (r.target.find("/responses") != std::string::npos) return responses_answer("from the Responses route");
  return chat_answer("from the chat route");
}

// Each test gets its own fixture and so its own server, with a request record that starts empty.
// Within one test the record grows over several program runs, so a later run is checked by the new
// count and the last entry.
class AzureTurns : public ProgramTest {
protected:
  // Leaves out the GET for a Foundry listing, so a turn counts as one request whether or not a
  // listing came before it.
  std::vector<loopback::RecordedRequest> posts() { return posts_of(server); }

  // An `az` that logs its arguments and prints a token (or fails with `stderr_text`).
  std::string fake_az(std::string_view token, std::optional<std::string> stderr_text = std::nullopt) {
    const fs::path bin = root() / "bin";
    fs::create_directories(bin);
    // Opening the file truncates it, so a second call in the same test replaces the script. The
    // "runs" log beside it is left alone and keeps counting.
    std::ofstream script(bin / "az");
    // Each run appends one line with its arguments joined by spaces, so the number of lines is the
    // number of runs.
    script << "#!/bin/sh\necho \"$@\" >> \"" << (bin / "runs").string() << "\"\n";
    if (stderr_text) {
      // The message sits inside single quotes in the shell script, so it must not contain one
      // itself.
      script << "echo '" << *stderr_text << "' >&2\nexit 1\n";
    } else {
      script << "echo '{\"accessToken\":\"" << token
             << "\",\"tokenType\":\"Bearer\",\"expires_on\":4102444800}'\n";
    }
    // The script must be flushed and closed before the program starts it: Linux refuses to execute
    // a file that is still open for writing.
    script.close();
    // A file made by ofstream has no execute bit, and without one the PATH lookup would pass over
    // it.
    fs::permissions(bin / "az", fs::perms::owner_all);
    // The fake directory comes first, so it wins over an installed `az`. The system directories
    // stay for other tools.
    return bin.string() + ":/usr/bin:/bin";
  }
  // When the tool was never started there is no log file; the stream then fails to open and the
  // result is empty.
  std::vector<std::string> az_runs() {
    std::ifstream in(root() / "bin" / "runs");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The map is taken by value, so a test can change its own copy and run again. emplace leaves a
  // key that is already there alone, which lets a test's own value win over these defaults.
  // Backoff is skipped so that a retry does not slow the test.
  os::ProcessOutput run_turn(Env env) {
    env.emplace("TOVAN_DISABLE_SESSION_NAMING", "true");
    env.emplace("NO_COLOR", "1");
    env.emplace("TOVAN_PROVIDER_SKIP_BACKOFF", "true");
    return tovan({"run", "-t", "say hi"}, std::move(env));
  }

  // Reads the first POST on the Anthropic route. No such request and a request without the header
  // both give nullopt, so comparing with a version string fails in either case.
  std::optional<std::string> sent_anthropic_version() {
    for (const auto& r : posts()) {
      if (r.target.find("/anthropic/") != std::string::npos) return r.header("anthropic-version");
    }
    return std::nullopt;
  }

  loopback::Server server;
};

TEST_F(AzureTurns, AzureOpenAiPostsToTheDeploymentWithItsVersionAndKey) {
  server.handle([](const loopback::RecordedRequest&) { return chat_answer("Hello from Azure."); });
  // No API version is configured, the endpoint ends in a slash and the deployment name holds a
  // space. The target expected below therefore shows the default version, a single slash and
  // "prod%20chat".
  auto r = run_turn({{"TOVAN_PROVIDER", "azure_openai"},
                     {"TOVAN_MODEL", "gpt-4o"},
                     {"AZURE_OPENAI_ENDPOINT", server.url("/")},
                     {"AZURE_OPENAI_DEPLOYMENT_NAME", "prod chat"},
                     {"AZURE_OPENAI_API_KEY", "azure-key"}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from Azure."), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/openai/deployments/prod%20chat/chat/completions?api-version=2024-10-21");
  EXPECT_EQ(sent[0].header("api-key"), "azure-key");
  EXPECT_FALSE(sent[0].has_header("authorization"));
  EXPECT_TRUE(sent[0].header("agent-session-id").has_value());
  // The body keeps the session's model "gpt-4o", while the path names the deployment. Comparing
  // raw text also pins the order of the members.
  EXPECT_TRUE(sent[0].body.starts_with(R"({"model":"gpt-4o","messages":[)")) << sent[0].body;
  // With include_usage the service adds token counts to the stream, which chat completions
  // otherwise leaves out.
  EXPECT_NE(sent[0].body.find(R"("stream":true,"stream_options":{"include_usage":true})"), std::string::npos)
      << sent[0].body;
}

// The endpoint decides whether "api-version" is sent; a configured version always is.
TEST_F(AzureTurns, AzureOpenAiApiVersionFollowsTheEndpoint) {
  server.handle([](const loopback::RecordedRequest&) { return chat_answer("ok"); });
  struct Case {
    std::string path;
    std::optional<std::string> version;
    std::string target;
  };
  // A "/v1" segment in the endpoint path drops the default version, whether it comes last or not:
  // "/v1//" loses its trailing slashes and "/v1/x" keeps its tail. The third case shows a
  // configured version being sent even there, and "/api" falls back to the default.
  const Case cases[] = {
      {"/v1//", std::nullopt, "/v1/openai/deployments/d/chat/completions"},
      {"/v1/x", std::nullopt, "/v1/x/openai/deployments/d/chat/completions"},
      {"/v1", std::string("2025-01-01"), "/v1/openai/deployments/d/chat/completions?api-version=2025-01-01"},
      {"/api", std::nullopt, "/api/openai/deployments/d/chat/completions?api-version=2024-10-21"},
  };
  // The server remembers the runs of all cases, so the expected count rises by one with each.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    // Built anew for each case, so the version set for the third does not leak into the fourth.
    Env env{{"TOVAN_PROVIDER", "azure_openai"},
            {"TOVAN_MODEL", "gpt-4o"},
            {"AZURE_OPENAI_ENDPOINT", server.url(c.path)},
            {"AZURE_OPENAI_DEPLOYMENT_NAME", "d"},
            {"AZURE_OPENAI_AD_TOKEN", "entra-token"},
            {"AZURE_OPENAI_API_KEY", "unused-key"}};
    if (c.version) env["AZURE_OPENAI_API_VERSION"] = *c.version;
    auto r = run_turn(env);
    ASSERT_EQ(r.status.code, 0) << c.path << r.stdout_text << r.stderr_text;
    auto sent = posts();
    ASSERT_EQ(sent.size(), ++seen);
    EXPECT_EQ(sent.back().target, c.target) << c.path;
    EXPECT_EQ(sent.back().header("authorization"), "Bearer entra-token") << "a token wins over a key";
    EXPECT_FALSE(sent.back().has_header("api-key"));
  }
}

// With neither a key nor a token in the environment the program turns to `az`, and PATH decides
// which one it finds.
TEST_F(AzureTurns, AzureOpenAiWithoutCredentialsAsksTheAzureCli) {
  server.handle([](const loopback::RecordedRequest&) { return chat_answer("ok"); });
  Env env{{"TOVAN_PROVIDER", "azure_openai"},
          {"TOVAN_MODEL", "gpt-4o"},
          {"AZURE_OPENAI_ENDPOINT", server.url()},
          {"AZURE_OPENAI_DEPLOYMENT_NAME", "d"},
          {"PATH", fake_az("cli-token")}};
  auto r = run_turn(env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer cli-token");
  // One run of the tool is enough for the whole turn.
  ASSERT_EQ(az_runs().size(), 1u);
  EXPECT_EQ(az_runs()[0], "account get-access-token --resource https://cognitiveservices.azure.com");

  // A tool that fails: nothing is sent and the user sees why.
  env["PATH"] = fake_az("", "Please run az login to setup account.");
  // The same directory now holds the failing script. The token from the first turn is of no help,
  // because this is a new process that has to ask again.
  auto failed = run_turn(env);
  EXPECT_NE(failed.status.code, 0) << failed.stdout_text << failed.stderr_text;
  EXPECT_NE(failed.stderr_text.find("Error: Ran into this error: "), std::string::npos) << failed.stderr_text;
  // The two outputs are joined because the test does not fix which of them carries the message.
  EXPECT_NE((failed.stdout_text + failed.stderr_text)
                .find("Failed to get authentication token: Token exchange failed: Please run az login to setup "
                      "account."),
            std::string::npos)
      << failed.stdout_text << failed.stderr_text;
  // The one POST is from the first, successful turn; the failed one added nothing.
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(AzureTurns, AzureOpenAiNeedsEndpointAndDeployment) {
  // Endpoint and key are present, so the missing deployment name is the only reason to refuse, and
  // the message has to name its variable.
  auto r = run_turn({{"TOVAN_PROVIDER", "azure_openai"},
                     {"TOVAN_MODEL", "gpt-4o"},
                     {"AZURE_OPENAI_ENDPOINT", server.url()},
                     {"AZURE_OPENAI_API_KEY", "k"}});
  EXPECT_NE(r.status.code, 0);
  EXPECT_NE((r.stdout_text + r.stderr_text).find("AZURE_OPENAI_DEPLOYMENT_NAME"), std::string::npos)
      << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(posts().empty());
}

// One project endpoint, three deployments: the listing decides the route of each.
TEST_F(AzureTurns, AzureFoundryRoutesEachDeploymentByTheProjectListing) {
  server.handle(&foundry_project);
  struct Case {
    std::string deployment;
    std::string answer;
    std::string target;
    std::string key_header;
  };
  // "prod-chat" (gpt-4o) goes to chat completions and "reasoner" (o3) to Responses, both below the
  // project path. "sonnet" leaves that path: its target starts at the server's root with
  // "/anthropic", and its key travels as "x-api-key".
  const Case cases[] = {
      {"prod-chat", "from the chat route", "/api/projects/p1/openai/v1/chat/completions", "api-key"},
      {"reasoner", "from the Responses route", "/api/projects/p1/openai/v1/responses", "api-key"},
      {"sonnet", "from the Anthropic route", "/anthropic/v1/messages", "x-api-key"},
      // Not in the listing: the name itself decides.
      {"claude-unlisted", "from the Anthropic route", "/anthropic/v1/messages", "x-api-key"},
      {"gpt-5-unlisted", "from the Responses route", "/api/projects/p1/openai/v1/responses", "api-key"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    // AZURE_FOUNDRY_MODEL is set to a value that must not be used: on a project endpoint the
    // session's model picks the deployment, as the body check below confirms.
    auto r = run_turn({{"TOVAN_PROVIDER", "azure_foundry"},
                       {"TOVAN_MODEL", c.deployment},
                       {"AZURE_FOUNDRY_ENDPOINT", server.url("/api/projects/p1/")},
                       {"AZURE_FOUNDRY_MODEL", "ignored-on-projects"},
                       {"AZURE_FOUNDRY_API_KEY", "foundry-key"}});
    ASSERT_EQ(r.status.code, 0) << c.deployment << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find(c.answer), std::string::npos) << c.deployment << r.stdout_text;
    auto sent = posts();
    ASSERT_EQ(sent.size(), ++seen);
    const auto& post = sent.back();
    EXPECT_EQ(post.target, c.target) << c.deployment;
    EXPECT_EQ(post.header(c.key_header), "foundry-key") << c.deployment;
    EXPECT_FALSE(post.has_header("authorization")) << c.deployment;
    EXPECT_TRUE(post.header("agent-session-id").has_value()) << c.deployment;
    // The request names the deployment, such as "prod-chat", and not the model the listing gives
    // for it.
    EXPECT_NE(post.body.find(R"("model":")" + c.deployment + R"(")"), std::string::npos) << post.body;
  }
  EXPECT_EQ(sent_anthropic_version(), "2023-06-01");
  // The key is checked only on a request that matches, so without this flag a listing that was
  // never asked for would go unnoticed.
  bool listed = false;
  for (const auto& r : server.requests()) {
    if (r.method == "GET" && r.target == "/api/projects/p1/deployments?api-version=v1") {
      listed = true;
      EXPECT_EQ(r.header("api-key"), "foundry-key");
    }
  }
  EXPECT_TRUE(listed);
}

// A Foundry key travels in its own header: a redirect out of the endpoint's origin ends the
// turn instead of carrying the key along.
TEST_F(AzureTurns, AzureFoundryKeyNeverLeavesTheEndpointsOrigin) {
  // An origin is scheme, host and port, so a second loopback server already counts as a different
  // one.
  loopback::Server elsewhere;
  elsewhere.handle([](const loopback::RecordedRequest&) { return chat_answer("from elsewhere"); });
  const std::string away = elsewhere.url("/stolen");
  server.handle([away](const loopback::RecordedRequest& r) {
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would send the whole POST there. Other requests are still answered, which lets the turn get
    // past the listing.
    if (r.method == "POST") return loopback::Reply(307).header("Location", away).body("");
    return foundry_project(r);
  });
  auto r = run_turn({{"TOVAN_PROVIDER", "azure_foundry"},
                     {"TOVAN_MODEL", "prod-chat"},
                     {"AZURE_FOUNDRY_ENDPOINT", server.url("/api/projects/p1/")},
                     {"AZURE_FOUNDRY_API_KEY", "foundry-key"}});
  EXPECT_NE(r.status.code, 0) << r.stdout_text;
  EXPECT_EQ(r.stdout_text.find("from elsewhere"), std::string::npos) << r.stdout_text;
  // Counts requests of every kind, so even one sent without the key would fail the test.
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

// A serverless endpoint serves its one configured model over chat completions, whatever
// model the session names; without that model there is no provider.
TEST_F(AzureTurns, AzureFoundryServerlessEndpointNeedsItsModel) {
  server.handle(&foundry_project);
  // The session asks for a Claude model, a name that would select the Anthropic route on a project
  // endpoint. Here the path is "/models//", which is not a project, and the name has no say.
  Env env{{"TOVAN_PROVIDER", "azure_foundry"},
          {"TOVAN_MODEL", "claude-sonnet-4-5"},
          {"AZURE_FOUNDRY_ENDPOINT", server.url("/models//")},
          {"AZURE_FOUNDRY_API_KEY", "maas-key"}};
  auto missing = run_turn(env);
  EXPECT_NE(missing.status.code, 0);
  EXPECT_NE((missing.stdout_text + missing.stderr_text).find("AZURE_FOUNDRY_MODEL is required for MaaS endpoints"),
            std::string::npos)
      << missing.stdout_text << missing.stderr_text;
  // Looks at all requests and not only POSTs: the run is refused before anything is asked of the
  // server.
  EXPECT_TRUE(server.requests().empty());

  // The spaces around the value are trimmed; the body below must say "Phi-4".
  env["AZURE_FOUNDRY_MODEL"] = "  Phi-4 ";
  auto r = run_turn(env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("from the chat route"), std::string::npos) << r.stdout_text;
  auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/models/v1/chat/completions");
  // A serverless endpoint takes the key as a bearer token, unlike the "api-key" header of a
  // project.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer maas-key");
  EXPECT_TRUE(sent[0].body.starts_with(R"({"model":"Phi-4",)")) << sent[0].body;
  for (const auto& q : server.requests()) EXPECT_EQ(q.method, "POST") << "no listing on a serverless endpoint";
}

// Without a key or token, every client of the provider asks the one token cache: the
// tool runs once for the listing and the turn, with the Azure AI audience.
TEST_F(AzureTurns, AzureFoundryTakesTokensFromTheAzureCli) {
  server.handle(&foundry_project);
  // A Claude deployment makes the turn need both the listing and a POST on another route, so two
  // kinds of request have to share the token.
  auto r = run_turn({{"TOVAN_PROVIDER", "azure_foundry"},
                     {"TOVAN_MODEL", "sonnet"},
                     {"AZURE_FOUNDRY_ENDPOINT", server.url("/api/projects/p1")},
                     {"PATH", fake_az("cli-token")}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("from the Anthropic route"), std::string::npos) << r.stdout_text;
  // Without this check the loop below would pass on an empty record.
  ASSERT_FALSE(server.requests().empty());
  // The listing is included. A token goes into "authorization" even on the Anthropic route, where
  // a key would have used "x-api-key".
  for (const auto& q : server.requests()) {
    EXPECT_EQ(q.header("authorization"), "Bearer cli-token") << q.target;
    EXPECT_FALSE(q.has_header("x-api-key")) << q.target;
  }
  ASSERT_EQ(az_runs().size(), 1u);
  EXPECT_EQ(az_runs()[0], "account get-access-token --resource https://ai.azure.com");
}

// A refused token makes the retry loop drop the cached one: the tool runs again and the
// request is repeated once. A fixed key cannot be refreshed, so Azure OpenAI stops at the
// first refusal.
TEST_F(AzureTurns, ARefusedTokenIsFetchedAgainOnce) {
  // A queued reply is used once, ahead of the handler: the first request gets this 401 and its
  // repeat gets the handler's normal answer.
  server.reply(loopback::Reply::json(401, R"({"error":{"message":"token expired"}})"));
  server.handle(&foundry_project);
  // This goes past run_turn, so the settings it would add have to be given here.
  auto r = tovan({"info", "--check"}, {{"TOVAN_PROVIDER", "azure_foundry"},
                                       {"TOVAN_MODEL", "Phi-4"},
                                       {"AZURE_FOUNDRY_ENDPOINT", server.url("/models")},
                                       {"AZURE_FOUNDRY_MODEL", "Phi-4"},
                                       {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
                                       {"NO_COLOR", "1"},
                                       {"PATH", fake_az("cli-token")}});
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Connection:"), std::string::npos) << r.stdout_text;
  // One refused request and one repeat, each with a token from its own run of the tool.
  EXPECT_EQ(posts().size(), 2u);
  EXPECT_EQ(az_runs().size(), 2u);
  // Serverless endpoints ask for a different audience than projects do.
  EXPECT_EQ(az_runs()[0], "account get-access-token --resource https://ml.azure.com");

  server.reply(loopback::Reply::json(401, R"({"error":{"message":"bad key"}})"));
  auto refused = tovan({"info", "--check"}, {{"TOVAN_PROVIDER", "azure_openai"},
                                             {"TOVAN_MODEL", "gpt-4o"},
                                             {"AZURE_OPENAI_ENDPOINT", server.url()},
                                             {"AZURE_OPENAI_DEPLOYMENT_NAME", "d"},
                                             {"AZURE_OPENAI_API_KEY", "wrong"},
                                             {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"},
                                             {"NO_COLOR", "1"}});
  EXPECT_NE(refused.status.code, 0);
  EXPECT_NE(refused.stdout_text.find("Authentication"), std::string::npos) << refused.stdout_text;
  // The two POSTs from the first part plus a single refused one; a retry with the key would have
  // made four.
  EXPECT_EQ(posts().size(), 3u);
}

}  // namespace
}  // namespace tovan::cli::testing
