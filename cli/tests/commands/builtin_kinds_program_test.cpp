// Built-in provider kinds through the program: the Anthropic settings that fall back to
// their defaults or refuse the run, Avian's empty key, Hugging Face's router, and the
// installation id Databricks puts on requests when asked.
#include <fstream>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

using BuiltinKinds = ProgramTest;

// Each case changes one setting and runs a full turn. The test shows whether the run goes ahead,
// not which timeout was in force.
TEST_F(BuiltinKinds, AnthropicSettingsFallBackOrRefuseTheRun) {
  struct Case {
    std::string key, value;
    std::string refusal;  // empty: the turn runs
  };
  // Unusable timeouts (negative, fractional or not a number) do not stop the turn. The mismatch
  // setting is stricter: "ERROR" and "off" are accepted, but "OFF" is refused, and the message
  // quotes it in lower case.
  const std::vector<Case> cases = {
      {"ANTHROPIC_TIMEOUT", "90", ""},
      {"ANTHROPIC_TIMEOUT", "-5", ""},
      {"ANTHROPIC_TIMEOUT", "1.5", ""},
      {"ANTHROPIC_TIMEOUT", "soon", ""},
      {"ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR", "ERROR", ""},
      {"ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR", "off", ""},
      {"ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR", "OFF",
       "invalid ANTHROPIC_PREFIX_MISMATCH_BEHAVIOR: unknown PrefixMismatchBehavior: 'off'"},
  };
  for (const auto& c : cases) {
    // Adds the setting to every failure message in this pass, since the checks below do not name
    // the case.
    SCOPED_TRACE(c.key + "=" + c.value);
    // A server for each case, so the POST counts start at zero.
    loopback::Server server;
    server.handle([](const loopback::RecordedRequest&) { return anthropic_answer("Hello from Claude."); });
    auto r = tovan({"run", "-t", "say hi"}, anthropic_env(server.url(), "claude-x", {{c.key, c.value}}));
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
      EXPECT_NE(r.stdout_text.find("Hello from Claude."), std::string::npos) << r.stdout_text;
      EXPECT_EQ(posts_of(server).size(), 1u);
    } else {
      EXPECT_NE(r.status.code, 0);
      EXPECT_NE((r.stdout_text + r.stderr_text).find(c.refusal), std::string::npos) << r.stdout_text << r.stderr_text;
      // The bad setting is caught before any model request goes out.
      EXPECT_TRUE(posts_of(server).empty());
    }
  }
}

TEST_F(BuiltinKinds, AvianAcceptsAnEmptyKeyAndRefusesAMissingOne) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return text_answer("Avian answer."); });
  // The key is left out on purpose here; the second run takes it from the secrets file and uses
  // this same map.
  std::map<std::string, std::string> env = {{"TOVAN_PROVIDER", "avian"},
                                            {"TOVAN_MODEL", "deepseek/deepseek-v3.2"},
                                            {"AVIAN_HOST", server.url() + "/v1"},
                                            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                            {"NO_COLOR", "1"}};
  auto missing = tovan({"run", "-t", "say hi"}, env);
  EXPECT_NE(missing.status.code, 0);
  EXPECT_NE((missing.stdout_text + missing.stderr_text).find("AVIAN_API_KEY"), std::string::npos)
      << missing.stdout_text << missing.stderr_text;
  EXPECT_TRUE(posts_of(server).empty());

  fs::create_directories(root() / "config");
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before the program reads it. The entry exists with an empty value, and that counts as
  // configured.
  std::ofstream(root() / "config" / "secrets.yaml") << "AVIAN_API_KEY: ''\n";
  auto r = tovan({"run", "-t", "say hi"}, env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Avian answer."), std::string::npos) << r.stdout_text;
  auto sent = posts_of(server);
  // The refused run sent nothing, so the only POST belongs to the second.
  ASSERT_EQ(sent.size(), 1u);
  // The host variable already ends in "/v1", which must not be added a second time.
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
}

// The router answers in small pieces under the token; without a token nothing is sent, and a
// refusal before any stream fails the run with the router's words.
TEST_F(BuiltinKinds, HuggingFaceAnswersThroughItsRouter) {
  loopback::Server server;
  std::map<std::string, std::string> env = {{"TOVAN_PROVIDER", "huggingface"},
                                            {"TOVAN_MODEL", "Org/Model-A"},
                                            {"HF_HOST", server.url() + "/v1"},
                                            {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                            {"NO_COLOR", "1"}};
  auto missing = tovan({"run", "-t", "say hi"}, env);
  EXPECT_NE(missing.status.code, 0);
  // The message points to both ways of supplying the token, so the test pins its full wording.
  EXPECT_NE((missing.stdout_text + missing.stderr_text)
                .find("Hugging Face token is not configured. Sign in from Settings > Auth or configure HF_TOKEN."),
            std::string::npos)
      << missing.stdout_text << missing.stderr_text;
  EXPECT_TRUE(posts_of(server).empty());

  env["HF_TOKEN"] = "hf_test";
  // The sentence arrives in three deltas. The check below looks for it in one piece, so the
  // program must print them with nothing in between.
  server.reply(loopback::Reply::sse_data(
      {text_reply("Hello "), text_reply("from "), text_reply("the router."), kStop, "[DONE]"}));
  auto r = tovan({"run", "-t", "say hi"}, env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("Hello from the router."), std::string::npos) << r.stdout_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer hf_test");
  // Parsed instead of searched as text, so spacing and member order do not matter. The slash in
  // the model name must survive.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["model"], "Org/Model-A");

  // The token is present this time, so the failure can only come from the server's answer and not
  // from the check that stopped the first run.
  server.reply(loopback::Reply::json(401, R"({"error":{"message":"Invalid credentials in Authorization header"}})"));
  auto refused = tovan({"run", "-t", "say hi"}, env);
  EXPECT_NE(refused.status.code, 0);
  EXPECT_NE((refused.stdout_text + refused.stderr_text).find("Invalid credentials in Authorization header"),
            std::string::npos)
      << refused.stdout_text << refused.stderr_text;
}

// Plays Databricks turns against a small fake workspace. The constructor can install the handler
// because members are built before its body runs. run_once performs a turn and returns what the
// request carried, and stored_id reads what the program left on disk, so a test can compare the
// two.
class DatabricksRequestId : public ProgramTest {
protected:
  DatabricksRequestId() {
    server.handle([](const loopback::RecordedRequest& r) {
      // A GET is the program looking up the endpoint before the turn; it learns that a foundation
      // model is behind it. Anything else is the turn itself.
      if (r.method == "GET") {
        return loopback::Reply::json(
            200, R"({"name":"my-endpoint","config":{"served_entities":[{"foundation_model":{"name":"llama-4"}}]}})");
      }
      return text_answer("Workspace answer.");
    });
  }

  // The "client_request_id" member of the run's one model request, or none.
  std::optional<std::string> run_once(std::optional<std::string> wanted) {
    std::map<std::string, std::string> env = {{"TOVAN_PROVIDER", "databricks"},
                                              {"TOVAN_MODEL", "my-endpoint"},
                                              {"DATABRICKS_HOST", server.url()},
                                              {"DATABRICKS_TOKEN", "pat"},
                                              {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                              {"NO_COLOR", "1"}};
    // Without a value the variable stays unset, which keeps "not set" and "false" apart as two
    // cases.
    if (wanted) env["TOVAN_DATABRICKS_CLIENT_REQUEST_ID"] = *wanted;
    // Tests call this several times against one server, so the new request is found by comparing
    // with the count from before.
    const auto before = posts_of(server).size();
    auto r = tovan({"run", "-t", "say hi"}, env);
    EXPECT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("Workspace answer."), std::string::npos) << r.stdout_text;
    auto sent = posts_of(server);
    EXPECT_EQ(sent.size(), before + 1);
    // ASSERT macros work only in functions that return void, so the check above cannot stop this
    // one. The early return keeps back() and the parsing away from a missing request.
    if (sent.size() != before + 1) return std::nullopt;
    EXPECT_EQ(sent.back().target, "/serving-endpoints/my-endpoint/invocations");
    auto body = nlohmann::json::parse(sent.back().body);
    if (!body.contains("client_request_id")) return std::nullopt;
    // The member is a string that holds JSON of its own; callers parse it again to reach
    // "sessionId".
    return body["client_request_id"].get<std::string>();
  }

  // Returns the exact bytes, spaces and line ends included, so a test can see whether the program
  // wrote any. A missing file gives an empty string.
  std::string stored_id() {
    std::ifstream in(root() / "state" / "instance_id", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  loopback::Server server;
};

TEST_F(DatabricksRequestId, TheInstallationIdGoesOnRequestsOnlyWhenAsked) {
  EXPECT_FALSE(run_once(std::nullopt).has_value());
  EXPECT_FALSE(run_once("false").has_value());
  // As long as nobody asks for the id, it is not even created.
  EXPECT_FALSE(fs::exists(root() / "state" / "instance_id"));

  auto first = run_once("true");
  ASSERT_TRUE(first.has_value());
  const std::string id = stored_id();
  // A version-4 UUID, stored without a line end.
  ASSERT_EQ(id.size(), 36u) << id;
  // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant, which is 8,
  // 9, a or b.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  auto sent = nlohmann::json::parse(*first);
  const std::string session = sent["sessionId"].get<std::string>();
  // 37 characters are the 36 of the id plus the underscore; the session's own part follows.
  EXPECT_EQ(session.substr(0, 37), id + "_") << session;
  EXPECT_GT(session.size(), 37u) << "the session id follows the installation id";

  // The next run keeps the stored id.
  auto second = run_once("true");
  ASSERT_TRUE(second.has_value());
  // Only the installation part is compared, since what follows the underscore belongs to the
  // session.
  EXPECT_EQ(nlohmann::json::parse(*second)["sessionId"].get<std::string>().substr(0, 37), id + "_");
}

TEST_F(DatabricksRequestId, AStoredIdIsTrimmedAndABlankOneReplaced) {
  // The program has not run yet, so its state directory must be made first or the file could not
  // be written.
  fs::create_directories(root() / "state");
  // The stored text is not a UUID and is used all the same: "  installed-here \n" must become the
  // prefix "installed-here_".
  std::ofstream(root() / "state" / "instance_id") << "  installed-here \n";
  auto kept = run_once("true");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(nlohmann::json::parse(*kept)["sessionId"].get<std::string>().rfind("installed-here_", 0), 0u) << *kept;

  // A file with nothing but white space counts as having no id, so a new one is made.
  std::ofstream(root() / "state" / "instance_id", std::ios::trunc) << " \n";
  auto made = run_once("true");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(stored_id().size(), 36u);
  // The request and the file must agree, which shows that the new id was saved and not just used
  // for this run. rfind with position 0 tests for a prefix.
  EXPECT_EQ(nlohmann::json::parse(*made)["sessionId"].get<std::string>().rfind(stored_id() + "_", 0), 0u) << *made;
}


// An endpoint whose name holds a slash is asked for by that one name: the escaped slash
// reaches the workspace as "%2F", not as a separator.
TEST_F(BuiltinKinds, DatabricksAsksForAnEndpointNameWithASlashWhole) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    // The reply names no served model, and the turn must still go through.
    if (r.method == "GET") return loopback::Reply::json(200, R"({"name":"team/endpoint","config":{}})");
    return text_answer("Workspace answer.");
  });
  auto r = tovan({"run", "-t", "say hi"}, {{"TOVAN_PROVIDER", "databricks"},
                                          {"TOVAN_MODEL", "team/endpoint"},
                                          {"DATABRICKS_HOST", server.url()},
                                          {"DATABRICKS_TOKEN", "pat"},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  EXPECT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  // Gathers the lookups in order. Comparing the whole list also shows that there was just one, so
  // the name was not tried in parts.
  std::vector<std::string> lookups;
  for (const auto& sent : server.requests()) {
    if (sent.method == "GET") lookups.push_back(sent.target);
  }
  EXPECT_EQ(lookups, std::vector<std::string>{"/api/2.0/serving-endpoints/team%2Fendpoint"});
}


// The API's note that it dropped thinking from the request reaches the request log on a
// line of its own, just before the usage it came with.
TEST_F(BuiltinKinds, AnthropicInputTransformationsAreLoggedBeforeTheirUsage) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) {
    // The last argument is raw JSON that starts with a comma because it is spliced in after other
    // members of the reply.
    return anthropic_answer(
        "Dropped some.", "claude-x", {},
        R"(,"input_transformations":[{"type":"thinking_dropped","path":"messages.1","reason":"unsigned"}])");
  });
  auto r = tovan({"run", "-t", "say hi"}, anthropic_env(server.url()));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  std::vector<nlohmann::json> lines;
  // Searches everything below the test's root, so the test does not depend on where the program
  // keeps its logs.
  for (const auto& e : fs::recursive_directory_iterator(root())) {
    if (e.path().filename() != "llm_request.0.jsonl") continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
  }
  // The size of the list stands for "not found". It also lets the loop notice a second match,
  // because by then the value has changed.
  std::size_t record = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].contains("data") && lines[i]["data"].is_object() && lines[i]["data"].contains("input_transformations")) {
      ASSERT_EQ(record, lines.size()) << "written once";
      record = i;
    }
  }
  // Covers two things at once: the note was found, and another line follows it. If it was not
  // found, record + 1 is past the end and the check fails.
  ASSERT_LT(record + 1, lines.size()) << nlohmann::json(lines).dump();
  const auto& noted = lines[record];
  EXPECT_EQ(noted["data"], nlohmann::json::parse(R"({"input_transformations":[{"type":"thinking_dropped",)"
                                                 R"("path":"messages.1","reason":"unsigned"}]})"));
  // The note's line has a usage object, but its token count is null, so the tokens are not counted
  // twice when the log is added up.
  EXPECT_TRUE(noted["usage"]["input_tokens"].is_null()) << noted.dump();
  // The next line is the item whose usage carried it.
  EXPECT_EQ(lines[record + 1]["usage"]["input_tokens"], 10) << lines[record + 1].dump();
}

}  // namespace
}  // namespace tovan::cli::testing
