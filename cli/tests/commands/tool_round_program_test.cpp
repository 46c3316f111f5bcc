// The tool round of a headless turn, through the built program against a loopback
// model: calls of tools the turn did not offer are refused.

#include <nlohmann/json.hpp>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/loopback/server.hpp"
#include "../chat_replies.hpp"

namespace tovan::cli::testing {
namespace {


class ToolRoundProgram : public ProgramTest {
protected:
  // One headless turn: the model calls what `call` says, then answers "done".
  std::vector<std::string> turn(std::function<loopback::Reply(const std::string& body)> call,
                                std::map<std::string, std::string> extra = {}) {
    const std::string id = term_session_id();

    loopback::Server server;
    server.handle(chat_handler([&call](const loopback::RecordedRequest& r, int earlier) {
      return earlier == 0 ? call(r.body) : text_answer("done");
    }));
    auto env = openai_env(server.url(), {{"AGENT_SESSION_ID", id}});
    for (auto& [k, v] : extra) env.insert({k, v});
    auto ran = tovan({"term", "run", "go"}, env);
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    EXPECT_NE(ran.stdout_text.find("done"), std::string::npos) << ran.stdout_text;
    return completion_bodies(server);
  }
};

TEST_F(ToolRoundProgram, ACallOfAToolThatWasNotOfferedIsRefused) {
  auto bodies = turn([](const std::string&) { return tool_call("nosuch__tool", nlohmann::json{{"x", 1}}); });
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[1].find("Tool 'nosuch__tool' was not advertised for this model turn"), std::string::npos)
      << bodies[1];
}

}  // namespace
}  // namespace tovan::cli::testing
