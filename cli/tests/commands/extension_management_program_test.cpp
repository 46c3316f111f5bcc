// Extensions turned on and off from the chat through the built program: the model
// enables chat recall and is offered its tool on the next request of the same run.
#include <algorithm>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

using Json = nlohmann::json;

// Drives the built program with a scripted loopback model and checks what the extension-management
// tools answer. A test installs the model's behaviour with script, runs tovan with env, and then
// reads sent, which the handler has filled with the parsed requests. The first request shows the
// tools offered at the start; the second carries the tool's result and shows the tools offered
// after the call. Since sent grows across runs, a test that runs the program again clears it
// first.
class ExtensionManagementProgram : public ProgramTest {
protected:
  // The model calls `name` with `arguments` once, then answers.
  void script(const std::string& name, const Json& arguments) {
    // The tool name and arguments are captured by value because the handler runs after script has
    // returned.
    server.handle(chat_handler([this, name, arguments](const loopback::RecordedRequest& r, int) {
      const auto s = sent_request(r.body);
      // The lock covers the handler's push; the tests read sent without it, after tovan has
      // returned.
      std::lock_guard lock(mutex);
      sent.push_back(s);
      if (s.tool_results.empty()) return tool_call(name, arguments);
      return text_answer("done");
    }));
  }
  std::map<std::string, std::string> env() { return openai_env(server.url(), {{"NO_COLOR", "1"}}); }

  loopback::Server server;
  std::mutex mutex;
  std::vector<SentRequest> sent;
};

TEST_F(ExtensionManagementProgram, EnablingChatRecallOffersItsToolOnTheNextRequest) {
  script("extensionmanager__manage_extensions", Json{{"action", "enable"}, {"extension_name", "chatrecall"}});
  auto ran = tovan({"run", "-t", "turn on chat recall"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  // One request was answered with the tool call and one with "done"; the assertion also guards the
  // indexing below.
  ASSERT_EQ(sent.size(), 2u);
  // The tool must be absent at first, or its presence in the second request would prove nothing
  // about enabling.
  EXPECT_FALSE(sent[0].offers("chatrecall__chatrecall"));
  EXPECT_TRUE(sent[0].offers("extensionmanager__search_available_extensions"));
  ASSERT_EQ(sent[1].tool_results.size(), 1u);
  EXPECT_EQ(sent[1].tool_results[0], "The extension 'chatrecall' has been installed successfully");
  EXPECT_TRUE(sent[1].offers("chatrecall__chatrecall"));
}

TEST_F(ExtensionManagementProgram, RefusalsAndTheSearchReport) {
  struct Case {
    std::string tool;
    Json arguments;
    std::string want;
  };
  // Refusals reach the model as tool results, so the run still exits with 0. The action is matched
  // by exact case, and disabling an extension that is not loaded counts as success.
  const std::vector<Case> cases = {
      {"extensionmanager__manage_extensions", Json{{"action", "enable"}, {"extension_name", "nope"}},
       "Extension operation failed: Extension 'nope' not found. Please check the extension name and try again."},
      {"extensionmanager__manage_extensions", Json{{"action", "Enable"}, {"extension_name", "todo"}},
       "Failed to deserialize parameters: unknown variant `Enable`, expected `enable` or `disable`"},
      {"extensionmanager__manage_extensions", Json{{"action", "disable"}, {"extension_name", "not-loaded"}},
       "The extension 'not-loaded' has been disabled successfully"},
  };
  for (const auto& c : cases) {
    // Without this the second case would find four requests, and sent[1] would belong to the first
    // case.
    sent.clear();
    script(c.tool, c.arguments);
    auto ran = tovan({"run", "-t", "manage"}, env());
    ASSERT_EQ(ran.status.code, 0) << ran.stderr_text;
    ASSERT_EQ(sent.size(), 2u) << c.arguments.dump();
    ASSERT_EQ(sent[1].tool_results.size(), 1u);
    EXPECT_EQ(sent[1].tool_results[0], c.want) << c.arguments.dump();
  }

  // A disabled configured extension is offered for enabling; loaded ones for disabling,
  // the hidden scheduler never.
  std::filesystem::create_directories(root() / "config");
  // The temporary stream closes at the end of the statement, so the configuration is fully on disk
  // before the program starts.
  std::ofstream(root() / "config" / "config.yaml")
      << "extensions:\n  notes:\n    enabled: false\n    type: stdio\n    name: notes\n    description: keeps notes\n"
         "    cmd: /bin/true\n    args: []\n";
  sent.clear();
  script("extensionmanager__search_available_extensions", Json::object());
  auto ran = tovan({"run", "-t", "what can I enable"}, env());
  ASSERT_EQ(ran.status.code, 0) << ran.stderr_text;
  ASSERT_EQ(sent.size(), 2u);
  // On an empty list at throws, which fails the test instead of reading past the end.
  const std::string report = sent[1].tool_results.at(0);
  // The platform extensions that are off by default are offered too.
  EXPECT_EQ(report.rfind("Extensions available to enable:\n- notes - keeps notes\n"
                         "- chatrecall - Search past conversations and load session summaries for contextual memory\n"
                         "- summarize - Load files/directories and get an LLM summary in a single call\n"
                         "- code_execution - Tovan will make extension calls through code execution, saving tokens"
                         "\n\n\n\n"
                         "Extensions available to disable:\n",
                         0),
            0u)
      << report;
  EXPECT_NE(report.find("- developer\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("scheduler"), std::string::npos) << report;
}

}  // namespace
}  // namespace tovan::cli::testing
