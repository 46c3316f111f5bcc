// The tool round of a headless turn, through the built program against a loopback
// model: calls of tools the turn did not offer are refused.
#include <mutex>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {

using Json = nlohmann::json;

class ToolRoundProgram : public ProgramTest {
protected:
  // One headless turn: the model calls what `call` says, then answers "done".
  std::vector<std::string> turn(std::function<loopback::Reply(const std::string& body)> call,
                                std::map<std::string, std::string> extra = {}) {
    auto init = tovan({"term", "init", "bash"});
    EXPECT_EQ(init.status.code, 0) << init.stderr_text;
    const std::string key = "export AGENT_SESSION_ID=\"";
    const auto start = init.stdout_text.find(key) + key.size();
    const std::string id = init.stdout_text.substr(start, init.stdout_text.find('"', start) - start);

    loopback::Server server;
    std::mutex mutex;
    int completions = 0;
    server.handle([&](const loopback::RecordedRequest& r) {
      if (r.target.find("/models") != std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      std::lock_guard lock(mutex);
      return ++completions == 1 ? call(r.body) : text_answer("done");
    });
    std::map<std::string, std::string> env{{"AGENT_SESSION_ID", id},     {"TOVAN_PROVIDER", "openai"},
                                           {"TOVAN_MODEL", "gpt-4o"},    {"OPENAI_API_KEY", "sk-test"},
                                           {"OPENAI_HOST", server.url()}, {"TOVAN_DISABLE_SESSION_NAMING", "true"}};
    env.insert(extra.begin(), extra.end());
    auto ran = tovan({"term", "run", "go"}, env);
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("done"), std::string::npos) << ran.stdout_text;
    std::vector<std::string> bodies;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) bodies.push_back(r.body);
    }
    return bodies;
  }
};

TEST_F(ToolRoundProgram, ACallOfAToolThatWasNotOfferedIsRefused) {
  auto bodies = turn([](const std::string&) { return tool_call("nosuch__tool", Json{{"x", 1}}); });
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1].find("Tool 'nosuch__tool' was not advertised for this model turn"), std::string::npos)
      << bodies[1];
}

}  // namespace
}  // namespace tovan::cli::testing
