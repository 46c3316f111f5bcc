// `tovan mcp-probe` on servers of the newest revision ("2026-07-28"): discovery instead of
// the handshake, requests that ask for input, the refusal of server requests tied to
// nothing, the fallback of an unpinned client to an older server, and the result metadata
// a server sends, kept in the report; over streamable HTTP, a server that answers the
// discovery with nothing is opened the older way.
#include <fstream>
#include <sstream>

#include "program_fixture.hpp"
#include "node_peers.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

class McpRevision : public ProgramTest {
protected:
  void SetUp() override {
    if (!fs::exists(node)) GTEST_FAIL() << "the peers' Node is missing: run npm ci in tests/peers";
    if (!fs::exists(peers + "/node_modules/@modelcontextprotocol/server")) GTEST_FAIL() << "the v2 server SDK is missing";
  }
  std::map<std::string, std::string> env() {
    return {{"XDG_CONFIG_HOME", (root() / "xdg").string()}, {"HOME", (root() / "home").string()}};
  }
  os::ProcessOutput probe(const std::string& command, Json script) {
    return tovan({"mcp-probe", command, "--script", "-"}, env(), script.dump());
  }
  Json results(const os::ProcessOutput& out) {
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    auto value = Json::parse(out.stdout_text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << out.stdout_text;
    return value.is_discarded() ? Json() : value["results"];
  }
  static std::string server(const std::string& file) { return node + " " + peers + "/" + file; }
  static Json call(const std::string& name) { return Json{{"action", "callTool"}, {"name", name}}; }
};

// A pinned "2026-07-28" reaches the SDK's v2 server through discovery; the tool that asks
// three times for input completes with the scripted answers, the one that never stops ends
// after ten rounds.
TEST_F(McpRevision, PinnedRevisionDiscoversAndAnswersInputRequests) {
  Json script{{"protocolVersion", "2026-07-28"},
              {"elicitation", {{"action", "acceptSchemaDefaults"}}},
              {"steps", Json::array({Json{{"action", "listTools"}}, call("three_rounds")})}};
  auto value = results(probe(server("mcp_v2_server.mjs"), script));
  ASSERT_EQ(value.size(), 2u);
  const Json& listed = value[0]["result"];
  EXPECT_EQ(listed["resultType"], "complete");
  EXPECT_EQ(listed["ttlMs"], 60000);
  EXPECT_EQ(listed["cacheScope"], "private");
  EXPECT_EQ(listed["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "v2-peer");
  ASSERT_EQ(listed["tools"].size(), 4u);
  EXPECT_EQ(value[1]["result"]["content"][0]["text"],
            R"(done after 3 rounds: {"q2":{"action":"accept","content":{"ok":true}}})");

  // A tool call on this revision still says on whose behalf it runs.
  auto who = results(probe(server("mcp_v2_server.mjs"),
                           Json{{"protocolVersion", "2026-07-28"}, {"steps", Json::array({call("whoami")})}}));
  ASSERT_EQ(who.size(), 1u);
  Json agent = Json::parse(who[0]["result"]["content"][0].value("text", ""), nullptr, false);
  ASSERT_TRUE(agent.is_object()) << who.dump();
  std::vector<std::string> keys;
  for (const auto& [key, _] : agent.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent-session-id", "agent-working-dir", "agent-tool-call-request-id"}));
  EXPECT_FALSE(agent.value("agent-session-id", "").empty());
  EXPECT_EQ(agent["agent-tool-call-request-id"], "mcp-probe-tool-call");

  auto endless = probe(server("mcp_v2_server.mjs"), Json{{"protocolVersion", "2026-07-28"},
                                                         {"elicitation", {{"action", "acceptSchemaDefaults"}}},
                                                         {"steps", Json::array({call("endless")})}});
  EXPECT_EQ(endless.status.code, 1);
  EXPECT_EQ(endless.stdout_text, "");
  EXPECT_NE(endless.stderr_text.find("input_required did not complete within 10 MRTR rounds"), std::string::npos)
      << endless.stderr_text;
}

// The built-in memory server answers the pinned revision through each request's "_meta".
TEST_F(McpRevision, MemoryServerAnswersThePinnedRevision) {
  Json script{{"protocolVersion", "2026-07-28"},
              {"steps", Json::array({Json{{"action", "listTools"}},
                                     Json{{"action", "callTool"},
                                          {"name", "retrieve_memories"},
                                          {"arguments", {{"category", "none"}, {"is_global", false}}}}})}};
  auto value = results(probe(tovan::program_under_test::path() + " mcp memory", script));
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0]["result"]["resultType"], "complete");
  EXPECT_FALSE(value[0]["result"]["tools"].empty());
  EXPECT_NE(value[1]["result"].dump().find("content"), std::string::npos) << value[1].dump();
}

// Unpinned, the v1 SDK server refuses discovery and the client opens with initialize once;
// pinned to the newest revision, the same server is refused.
TEST_F(McpRevision, OlderServerFallsBackOnlyWhenUnpinned) {
  auto value = results(probe(server("mcp_v1_server.mjs"), Json{{"steps", Json::array({call("ping_me")})}}));
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]["result"]["content"][0]["text"], "pong");

  auto pinned = probe(server("mcp_v1_server.mjs"),
                      Json{{"protocolVersion", "2026-07-28"}, {"steps", Json::array({call("ping_me")})}});
  EXPECT_EQ(pinned.status.code, 1);
  EXPECT_EQ(pinned.stdout_text, "");
}

// The report keeps what the server sent beside the lists, in the report's order, on both
// revisions; the interface tool's read result keeps its members too.
TEST_F(McpRevision, ReportsKeepResultMetadataInOrder) {
  const std::string expected_tools =
      R"({"resultType":"complete","_meta":{"example/trace":"abc","io.modelcontextprotocol/serverInfo":)"
      R"({"name":"raw","version":"1"}},"nextCursor":"page-2","ttlMs":5000,"cacheScope":"public","tools":[)";
  const std::string expected_resources =
      R"({"resultType":"complete","_meta":{"example/trace":"def"},"nextCursor":"r2","ttlMs":0,)"
      R"("cacheScope":"private","resources":[{"uri":"ui://show","name":"show","mimeType":"text/html;profile=mcp-app"}]})";
  for (const char* version : {"2026-07-28", "2025-11-25"}) {
    Json script{{"protocolVersion", version},
                {"steps", Json::array({Json{{"action", "listTools"}}, Json{{"action", "listResources"}}})}};
    auto value = results(probe(server("mcp_raw_server.mjs"), script));
    ASSERT_EQ(value.size(), 2u) << version;
    EXPECT_EQ(value[0]["result"].dump().rfind(expected_tools, 0), 0u) << value[0]["result"].dump();
    EXPECT_EQ(value[1]["result"].dump(), expected_resources);
  }

  auto shown = results(probe(server("mcp_raw_server.mjs"), Json{{"steps", Json::array({call("show")})}}));
  ASSERT_EQ(shown.size(), 1u);
  const std::string report = shown[0]["result"].dump();
  const std::string read =
      R"("resourceResult":{"resultType":"complete","ttlMs":1000,"cacheScope":"private","contents":[{"uri":"ui://show",)"
      R"("mimeType":"text/html;profile=mcp-app","text":"<p>hi</p>"}],"_meta":{"example/trace":"read"}})";
  EXPECT_NE(report.find(read), std::string::npos) << report;
}

// Under the newest revision a sampling request that arrives while none of the client's
// requests is in flight is refused; under an older one it goes its ordinary way.
TEST_F(McpRevision, UnrelatedSamplingRequestIsRefused) {
  const fs::path answer = root() / "answer.json";
  // The request follows the answer to "provoke" in the same write; the second
  // step keeps the session open while the refusal goes out.
  Json script{{"protocolVersion", "2026-07-28"},
              {"steps", Json::array({call("provoke"), Json{{"action", "listTools"}}})}};
  auto value = results(probe(server("mcp_raw_server.mjs") + " " + answer.string(), script));
  ASSERT_EQ(value.size(), 2u);
  auto got = Json::parse(read_file(answer), nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << read_file(answer);
  EXPECT_EQ(got["error"]["code"], -32602);
  EXPECT_EQ(got["error"]["message"],
            "SEP-2260: server-to-client requests must be associated with an in-flight client request");
  EXPECT_NE(all_logs(root()).find("rejected peer request"), std::string::npos);

  fs::remove(answer);
  script["protocolVersion"] = "2025-11-25";
  results(probe(server("mcp_raw_server.mjs") + " " + answer.string(), script));
  const std::string older = read_file(answer);
  EXPECT_EQ(older.find("SEP-2260"), std::string::npos) << older;
}

// A streamable HTTP server of an older revision that answers the discovery with an empty
// event stream, or closes the connection on it: an unpinned client opens with
// "initialize" at the older revision and the session serves its tools.
TEST_F(McpRevision, HttpServerThatAnswersDiscoveryWithNothingIsOpenedTheOlderWay) {
  struct Case {
    std::string what;
    std::function<loopback::Reply()> discover;
  };
  const std::vector<Case> cases{
      {"empty event stream", [] { return loopback::Reply::sse({}); }},
      {"closed connection", [] { return std::move(loopback::Reply(200).close()); }},
  };
  for (const auto& c : cases) {
    loopback::Server server;
    std::mutex mutex;
    std::vector<Json> seen;
    server.handle([&](const loopback::RecordedRequest& r) {
      if (r.method != "POST") return loopback::Reply::text(405, "");
      Json message = Json::parse(r.body, nullptr, false);
      {
        std::lock_guard lock(mutex);
        seen.push_back(message);
      }
      const std::string method = message.value("method", "");
      if (method == "server/discover") return c.discover();
      if (!message.contains("id")) return loopback::Reply::text(202, "");
      Json result = Json::object();
      if (method == "initialize") {
        result = Json{{"protocolVersion", "2025-11-25"},
                      {"capabilities", {{"tools", Json::object()}}},
                      {"serverInfo", {{"name", "old-http"}, {"version", "1"}}}};
      } else if (method == "tools/list") {
        result = Json{{"tools", Json::array({Json{{"name", "ping_me"}, {"inputSchema", {{"type", "object"}}}}})}};
      }
      return loopback::Reply::json(200, Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}}.dump());
    });
    auto out = tovan({"mcp-probe", server.url(), "--script", "-"}, env(),
                     Json{{"steps", Json::array({Json{{"action", "listTools"}}})}}.dump());
    auto value = results(out);
    ASSERT_EQ(value.size(), 1u) << c.what << ": " << out.stderr_text;
    EXPECT_EQ(value[0]["result"]["tools"][0]["name"], "ping_me") << c.what;
    std::lock_guard lock(mutex);
    std::vector<std::string> methods;
    for (const auto& m : seen) methods.push_back(m.value("method", ""));
    ASSERT_GE(methods.size(), 3u) << c.what;
    EXPECT_EQ(methods[0], "server/discover") << c.what;
    auto initialize = std::find(methods.begin(), methods.end(), "initialize");
    ASSERT_NE(initialize, methods.end()) << c.what;
    EXPECT_EQ(seen[static_cast<std::size_t>(initialize - methods.begin())]["params"]["protocolVersion"], "2025-11-25")
        << c.what;
  }
}

}  // namespace
}  // namespace tovan::cli::testing
