// The autovisualiser configured as a `builtin` extension: a headless run starts it
// inside the program, and the model's tool calls reach it through the agent.
#include <fstream>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/base/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// One tool call of the model, its arguments as written.
loopback::Reply model_calls(const std::string& id, const std::string& name, std::string_view arguments) {
  return tool_call(name, Json::parse(arguments), id);
}

class InProcessAutovisualiser : public ProgramTest {
protected:
  InProcessAutovisualiser() {
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  autovisualiser: {enabled: true, type: builtin, name: autovisualiser, timeout: 60}\n";
  }
  std::map<std::string, std::string> env() {
    return {{"XDG_CONFIG_HOME", (root() / "xdg").string()}, {"XDG_CACHE_HOME", (root() / "cache").string()},
            {"HOME", (root() / "home").string()}};
  }

  // One headless turn whose model answers with `replies`, then "done"; the bodies of the
  // completion requests.
  std::vector<std::string> run(std::vector<loopback::Reply> replies) {
    const std::string id = term_session_id(env());
    return completions_during(std::move(replies), [&](const std::string& url) {
      auto e = openai_env(url, env());
      e["AGENT_SESSION_ID"] = id;
      auto ran = tovan({"term", "run", "draw it"}, e);
      EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    });
  }
};

TEST_F(InProcessAutovisualiser, TheModelsCallsReachTheToolsAndTheirAnswersComeBack) {
  auto bodies = run({model_calls("call_1", "autovisualiser__render_chord",
                                 R"({"data":{"labels":["a","b"],"matrix":[[0,1],[2,0]]}})"),
                     model_calls("call_2", "autovisualiser__render_donut", R"({"data":[{"values":[60,40],"title":"Q1"}]})"),
                     model_calls("call_3", "autovisualiser__render_sankey", "{}")});
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_NE(bodies[0].find("autovisualiser__render_mermaid"), std::string::npos);
  EXPECT_NE(bodies[0].find("This extension provides tools for automatic data visualization"), std::string::npos);
  EXPECT_NE(bodies[1].find("chord diagram: 2 entities"), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[2].find(R"(donut/pie chart: \"Q1\")"), std::string::npos) << bodies[2];
  EXPECT_NE(bodies[3].find("failed to deserialize parameters: missing field `data`"), std::string::npos) << bodies[3];
  // The cache folder sits under the built-in servers' cache folder.
  EXPECT_TRUE(fs::is_directory(root() / "cache" / "tovan" / "autovisualiser"));
}

}  // namespace
}  // namespace tovan::cli::testing
