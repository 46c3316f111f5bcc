// The resources of configured MCP servers, listed and read from the chat through the
// built program: the extension-management tools against the reference server that
// publishes documents.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Checks how the extension-management tools list and read resources, using Node MCP servers named
// in a config.yaml and a loopback model that asks for one tool after another. Each test writes the
// configuration, scripts the calls, and only then runs the program. The handler records the
// requests in sent; the last one carries the tool results in call order, so a result is checked by
// the index of its call. This directory holds both the reference server's script and the documents
// it publishes, so the expected text is read from the same files.
const fs::path kEverything =
    fs::path(TOVAN_SOURCE_DIR) / "tests/peers/node_modules/@modelcontextprotocol/server-everything/dist";

class ExtensionResourcesProgram : public ProgramTest {
protected:
  // Returns void because ASSERT_TRUE needs it.
  void with_everything_server() {
    ASSERT_TRUE(fs::exists(kEverything / "index.js")) << "the pinned reference server is missing";
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  everything: {enabled: true, type: stdio, name: everything, cmd: node, args: ["
        << (kEverything / "index.js").string() << ", stdio], timeout: 60}\n";
  }
  // The model calls the tools of `calls` in turn, then answers.
  void script(std::vector<std::pair<std::string, Json>> calls) {
    // The list of calls is copied into the handler, which outlives the parameter.
    server.handle(chat_handler([this, calls](const loopback::RecordedRequest& r, int) {
      const auto s = sent_request(r.body);
      std::lock_guard lock(mutex);
      sent.push_back(s);
      // The count of results already in the request picks the next call, so no separate counter is
      // kept. With six calls, the first request holds none and gets call_0, the sixth holds five
      // and gets call_5, and the seventh holds six and gets "done". The differing ids let each
      // result be matched to its call.
      const std::size_t n = s.tool_results.size();
      if (n < calls.size()) return tool_call(calls[n].first, calls[n].second, "call_" + std::to_string(n));
      return text_answer("done");
    }));
  }
  std::map<std::string, std::string> env() {
    // Home and temporary directory point into the test's own root, so what the child processes
    // write there stays apart from the user's files.
    return openai_env(server.url(), {{"NO_COLOR", "1"}, {"HOME", root().string()}, {"TMPDIR", root().string()}});
  }

  loopback::Server server;
  std::mutex mutex;
  std::vector<SentRequest> sent;
};

TEST_F(ExtensionResourcesProgram, AServersDocumentsAreListedAndRead) {
  with_everything_server();
  const std::string doc = "demo://resource/static/document/instructions.md";
  // The order matters, as the checks below use these positions: list by name, list without one,
  // read, read without a name, read an unknown document, list an unknown extension.
  script({{"extensionmanager__list_resources", Json{{"extension_name", "everything"}}},
          {"extensionmanager__list_resources", Json::object()},
          {"extensionmanager__read_resource", Json{{"uri", doc}, {"extension_name", "everything"}}},
          {"extensionmanager__read_resource", Json{{"uri", doc}}},
          {"extensionmanager__read_resource",
           Json{{"uri", "demo://resource/static/document/none.md"}, {"extension_name", "everything"}}},
          {"extensionmanager__list_resources", Json{{"extension_name", "nope"}}}});
  auto ran = tovan({"run", "-t", "what does the server publish"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  // Six tool calls and the final answer make seven requests.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_TRUE(sent[0].offers("extensionmanager__list_resources"));
  EXPECT_TRUE(sent[0].offers("extensionmanager__read_resource"));
  // The conversation is sent whole each time, so the last request alone holds all six results.
  const auto& results = sent.back().tool_results;
  ASSERT_EQ(results.size(), 6u);

  // One line per document, each labelled with the server it came from.
  for (const auto& entry : fs::directory_iterator(kEverything / "docs")) {
    const std::string name = entry.path().filename().string();
    const std::string line = "everything - " + name + ", uri: (demo://resource/static/document/" + name + ")";
    EXPECT_NE(results[0].find(line), std::string::npos) << results[0];
  }
  // The converse check: no line of the named listing may come from another extension or be a
  // heading.
  std::istringstream lines(results[0]);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("everything - ", 0), 0u) << line;
  // Without a name every extension that publishes resources is asked: the apps too.
  EXPECT_NE(results[1].find(results[0]), std::string::npos) << results[1];
  EXPECT_NE(results[1].find("apps - clock, uri: (ui://apps/clock)"), std::string::npos) << results[1];

  std::ifstream file(kEverything / "docs" / "instructions.md");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that could not be opened would read as empty text, so this stops the comparison below
  // from running on nothing.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(results[2], doc + "\n\n" + text);
  // Listing works without an extension name, but reading does not. The failure returns as a
  // result, and the script goes on to the next call.
  EXPECT_EQ(results[3], "Extension operation failed: Failed to read resource: The parameter extension_name is required");
  EXPECT_EQ(results[4], "Extension operation failed: Failed to read resource: Could not read resource with uri: "
                        "demo://resource/static/document/none.md");
  EXPECT_EQ(results[5], "Extension operation failed: Failed to list resources: Extension nope is not valid");
}

// A server that announces resources but refuses to list them.
const char* kBrokenServer = R"(
const rl = require("readline").createInterface({ input: process.stdin });
const send = (m) => process.stdout.write(JSON.stringify(m) + "\n");
rl.on("line", (line) => {
  const m = JSON.parse(line);
  if (m.id === undefined) return;
  if (m.method === "initialize") {
    send({ jsonrpc: "2.0", id: m.id, result: { protocolVersion: m.params.protocolVersion,
      capabilities: { resources: {}, tools: {} }, serverInfo: { name: "broken", version: "1" } } });
  } else if (m.method === "tools/list") {
    send({ jsonrpc: "2.0", id: m.id, result: { tools: [] } });
  } else {
    send({ jsonrpc: "2.0", id: m.id, error: { code: -32000, message: "shelves are empty" } });
  }
});
)";

// The broken server answers the handshake and tools/list, so it loads as an extension and fails
// only when asked for its resources. Its failure must not spoil the listing of the working server.
TEST_F(ExtensionResourcesProgram, AListingOfEveryExtensionLogsTheOnesThatFail) {
  ASSERT_TRUE(fs::exists(kEverything / "index.js")) << "the pinned reference server is missing";
  std::ofstream(root() / "broken.js") << kBrokenServer;
  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  everything: {enabled: true, type: stdio, name: everything, cmd: node, args: ["
      << (kEverything / "index.js").string() << ", stdio], timeout: 60}\n"
      << "  broken: {enabled: true, type: stdio, name: broken, cmd: node, args: [" << (root() / "broken.js").string()
      << "], timeout: 60}\n";
  // With no extension name both configured servers are asked.
  script({{"extensionmanager__list_resources", Json::object()}});
  auto ran = tovan({"run", "-t", "what do the servers publish"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  const auto& results = sent.back().tool_results;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("everything - "), std::string::npos) << results[0];
  // The model is told nothing of the server that failed; only the log names it.
  EXPECT_EQ(results[0].find("broken"), std::string::npos) << results[0];
  std::string logs;
  // The log's file name is not fixed here, so the text of every regular file below the directory
  // is joined and searched.
  for (const auto& entry : fs::recursive_directory_iterator(root() / "state" / "logs")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    logs.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(logs.find("errors from listing resources"), std::string::npos) << logs;
  EXPECT_NE(logs.find("Unable to list resources for broken, "), std::string::npos) << logs;
}

TEST_F(ExtensionResourcesProgram, TheResourceToolsAreOfferedOnlyWhenSomeExtensionPublishesResources) {
  // The apps extension, on by default, publishes its apps; without it nothing does.
  fs::create_directories(root() / "config");
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  apps: {enabled: false, type: platform, name: apps, description: apps}\n";
  // With no calls the condition 0 < 0 is false at once, so the first request gets "done" and is
  // the only one.
  script({});
  auto ran = tovan({"run", "-t", "hello"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  ASSERT_EQ(sent.size(), 1u);
  // This shows the extension manager itself is loaded, so the two missing tools below are held
  // back for want of resources.
  EXPECT_TRUE(sent[0].offers("extensionmanager__search_available_extensions"));
  EXPECT_FALSE(sent[0].offers("extensionmanager__list_resources"));
  EXPECT_FALSE(sent[0].offers("extensionmanager__read_resource"));
}

}  // namespace
}  // namespace tovan::cli::testing
