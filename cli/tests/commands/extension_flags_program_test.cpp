// Extensions named on the command line for one headless run: a command started over
// standard input and output, a built-in server and a remote server over streamable HTTP.
// The model sees each one's tools and a call to one of them comes back with its answer.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "../chat_replies.hpp"
#include "../open_remote_server.hpp"
#include "../peer_paths.hpp"
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;


using ExtensionFlags = ProgramTest;

// The names of the tools a chat-completions request offers.
std::vector<std::string> tool_names(const std::string& body) {
  std::vector<std::string> names;
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.contains("tools")) return names;
  for (const auto& t : doc["tools"]) names.push_back(t["function"]["name"].get<std::string>());
  return names;
}

// The text of the tool results the request carries back to the model.
std::string tool_results(const std::string& body) {
  std::string out;
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return out;
  for (const auto& m : doc["messages"]) {
    if (m.value("role", "") == "tool") out += m["content"].dump();
  }
  return out;
}

TEST_F(ExtensionFlags, EachFlagAddsItsExtensionForTheRun) {
  ASSERT_TRUE(fs::exists(kPeerNode)) << "the peers' Node is missing: run npm ci in tests/peers";
  ASSERT_TRUE(fs::exists(kEverythingServer)) << "the MCP test peer is missing: " << kEverythingServer;
  auto remote = start_open_remote_server(root());
  ASSERT_TRUE(remote.has_value()) << remote.error();

  struct Case {
    std::vector<std::string> flag;
    std::string tool;                  // the tool the model calls
    Json arguments;
    std::string answer;                // what its result holds
  };
  const std::vector<Case> cases = {
      {{"--with-extension", "ev:" + kPeerNode + " " + kEverythingServer + " stdio"}, "ev__echo", {{"message", "by flag"}},
       "Echo: by flag"},
      {{"--with-builtin", "memory"}, "memory__retrieve_memories", {{"category", "*"}, {"is_global", false}},
       "Retrieved memories"},
      {{"--with-streamable-http-extension", remote->url()}, "whoami", Json::object(),
       "scopes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag[0]);
    loopback::Server server;
    std::string called = c.tool;
    server.handle([&](const loopback::RecordedRequest& r) {
      if (r.target.find("/chat/completions") == std::string::npos) return loopback::Reply::json(200, R"({"data":[]})");
      if (!tool_results(r.body).empty()) return text_answer("Done with the tool.");
      // A remote server's extension is named after its address: take its tool as offered.
      for (const auto& name : tool_names(r.body)) {
        if (name == c.tool || name.ends_with("__" + c.tool)) called = name;
      }
      return tool_call(called, c.arguments);
    });
    std::vector<std::string> args = {"run", "--no-session", "-t", "use the tool"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    auto r = tovan(args, openai_env(server.url(), {{"TOVAN_MODE", "auto"}, {"NO_COLOR", "1"}}));
    ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
    EXPECT_NE(r.stdout_text.find("Done with the tool."), std::string::npos) << r.stdout_text;
    auto sent = posts_of(server);
    ASSERT_EQ(sent.size(), 2u) << r.stderr_text;
    const auto offered = tool_names(sent[0].body);
    EXPECT_NE(std::ranges::find(offered, called), offered.end()) << called;
    EXPECT_NE(tool_results(sent[1].body).find(c.answer), std::string::npos) << tool_results(sent[1].body);
  }
}

// A remote server's extension is named after its address as a browser reads it: the
// short form 127.1 of the loopback address names it as 127.0.0.1 does.
TEST_F(ExtensionFlags, ARemoteExtensionIsNamedAfterItsHostAsABrowserReadsIt) {
  auto remote = start_open_remote_server(root());
  ASSERT_TRUE(remote.has_value()) << remote.error();
  loopback::Server server;
  const std::string tool = "127_0_0_1_" + remote->port + "_mcp__whoami";
  server.handle([&](const loopback::RecordedRequest& r) {
    if (r.target.find("/chat/completions") == std::string::npos) return loopback::Reply::json(200, R"({"data":[]})");
    if (!tool_results(r.body).empty()) return text_answer("Done with the tool.");
    return tool_call(tool, Json::object());
  });
  auto r = tovan({"run", "--no-session", "-t", "use the tool", "--with-streamable-http-extension",
                  "http://127.1:" + remote->port + "/mcp"},
                 openai_env(server.url(), {{"TOVAN_MODE", "auto"}, {"NO_COLOR", "1"}}));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 2u) << r.stderr_text;
  const auto offered = tool_names(sent[0].body);
  EXPECT_NE(std::ranges::find(offered, tool), offered.end()) << sent[0].body;
  EXPECT_NE(tool_results(sent[1].body).find("scopes: "), std::string::npos) << tool_results(sent[1].body);
}

// A command that cannot start is reported with its cause, and the run goes on without it.
TEST_F(ExtensionFlags, AnExtensionThatDoesNotStartIsReported) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest&) { return text_answer("unexpected"); });
  auto r = tovan({"run", "--no-session", "-t", "hi", "--with-extension", "broken:/nowhere/no-such-server"},
                 openai_env(server.url(), {{"NO_COLOR", "1"}}));
  ASSERT_EQ(r.status.code, 0) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("Failed to start extension 'broken' (IO error: Failed to spawn `/nowhere/no-such-server`: "
                               "No such file or directory), continuing without it"),
            std::string::npos)
      << r.stderr_text;
  EXPECT_NE(r.stdout_text.find("unexpected"), std::string::npos) << r.stdout_text;
  auto sent = posts_of(server);
  ASSERT_EQ(sent.size(), 1u);
  for (const auto& name : tool_names(sent[0].body)) EXPECT_FALSE(name.starts_with("broken__")) << name;
}

}  // namespace
}  // namespace tovan::cli::testing
