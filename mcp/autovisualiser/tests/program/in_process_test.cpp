// The autovisualiser configured as a `builtin` extension: a headless run starts it
// inside the program, and the model's tool calls reach it through the agent.
#include <fstream>
#include <mutex>

#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Builds one streamed chunk in the chat completions format. A null finish writes finish_reason as
// JSON null, meaning that more chunks follow.
std::string completion_chunk(const Value& delta, const char* finish) {
  Value c = Value::object();
  c["id"] = "c1";
  c["object"] = "chat.completion.chunk";
  c["model"] = "gpt-4o";
  Value choice = Value::object();
  choice["index"] = 0;
  choice["delta"] = delta;
  choice["finish_reason"] = finish ? Value(finish) : Value();
  c["choices"] = Value::array({choice});
  return json::write(c);
}

// A text answer takes two chunks, the content and then an empty delta that carries the finish
// reason, before the closing [DONE] line.
loopback::Reply model_text(const std::string& text) {
  Value delta = Value::object();
  delta["role"] = "assistant";
  delta["content"] = text;
  return loopback::Reply::sse_data({completion_chunk(delta, nullptr), completion_chunk(Value::object(), "stop"), "[DONE]"});
}

loopback::Reply model_calls(const std::string& id, const std::string& name, std::string_view arguments) {
  Value call = Value::object();
  call["index"] = 0;
  call["id"] = id;
  call["type"] = "function";
  call["function"] = Value::object();
  call["function"]["name"] = name;
  // The format carries arguments as a string holding JSON text, not as a nested object, so they
  // are passed on unparsed.
  call["function"]["arguments"] = std::string(arguments);
  Value delta = Value::object();
  delta["role"] = "assistant";
  delta["tool_calls"] = Value::array({call});
  return loopback::Reply::sse_data(
      {completion_chunk(delta, nullptr), completion_chunk(Value::object(), "tool_calls"), "[DONE]"});
}

class InProcessAutovisualiser : public ProgramTest {
protected:
  InProcessAutovisualiser() {
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  autovisualiser: {enabled: true, type: builtin, name: autovisualiser, timeout: 60}\n";
  }
  // Points home, configuration and cache into the test's own root, which keeps the user's folders
  // out of the run and lets the test look for the cache folder there.
  std::map<std::string, std::string> env() {
    return {{"XDG_CONFIG_HOME", (root() / "xdg").string()}, {"XDG_CACHE_HOME", (root() / "cache").string()},
            {"HOME", (root() / "home").string()}};
  }

  // One headless turn whose model answers with `replies`, then "done"; the bodies of the
  // completion requests.
  std::vector<std::string> run(std::vector<loopback::Reply> replies) {
    // The init command prints a shell script that exports a new session's id. The id is cut out
    // between the quotes, so a line export AGENT_SESSION_ID="x1" yields x1, and it is handed to
    // the run below through the environment.
    auto init = tovan({"term", "init", "bash"}, env());
    EXPECT_EQ(init.status.code, 0) << init.stderr_text;
    const std::string key = "export AGENT_SESSION_ID=\"";
    const auto start = init.stdout_text.find(key) + key.size();
    const std::string id = init.stdout_text.substr(start, init.stdout_text.find('"', start) - start);
    loopback::Server server;
    std::mutex mutex;
    std::size_t next = 0;
    server.handle([&](const loopback::RecordedRequest& r) {
      // Requests for anything but completions get a model list and use up no scripted reply.
      if (r.target.find("/chat/completions") == std::string::npos) {
        return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      }
      // The lock keeps next consistent should requests overlap. Once the replies are used up,
      // "done" ends the turn, since it asks for no further tool.
      std::lock_guard lock(mutex);
      return next < replies.size() ? replies[next++] : model_text("done");
    });
    // The provider's host is the loopback server, so the model's side of the talk is fully
    // scripted. Session naming is switched off to keep the number of completion requests
    // predictable.
    auto e = env();
    e.insert({{"AGENT_SESSION_ID", id}, {"TOVAN_PROVIDER", "openai"}, {"TOVAN_MODEL", "gpt-4o"},
              {"OPENAI_API_KEY", "sk-test"}, {"OPENAI_HOST", server.url()}, {"TOVAN_DISABLE_SESSION_NAMING", "true"}});
    auto ran = tovan({"term", "run", "draw it"}, e);
    EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    std::vector<std::string> bodies;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) bodies.push_back(r.body);
    }
    return bodies;
  }
};

// Three scripted tool calls and the final "done" make four requests. A tool's answer travels in
// the request after its call, so bodies[1] holds the answer to call_1, and so on; bodies[0] can
// show only the offered tools and the extension's instructions.
TEST_F(InProcessAutovisualiser, TheModelsCallsReachTheToolsAndTheirAnswersComeBack) {
  auto bodies = run({model_calls("call_1", "autovisualiser__render_chord",
                                 R"({"data":{"labels":["a","b"],"matrix":[[0,1],[2,0]]}})"),
                     model_calls("call_2", "autovisualiser__render_donut", R"({"data":[{"values":[60,40],"title":"Q1"}]})"),
                     model_calls("call_3", "autovisualiser__render_sankey", "{}")});
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_NE(bodies[0].find("autovisualiser__render_mermaid"), std::string::npos);
  EXPECT_NE(bodies[0].find("This extension provides tools for automatic data visualization"), std::string::npos);
  EXPECT_NE(bodies[1].find("chord diagram: 2 entities"), std::string::npos) << bodies[1];
  // The quotes appear escaped because the tool's text is searched inside the raw JSON body.
  EXPECT_NE(bodies[2].find(R"(donut/pie chart: \"Q1\")"), std::string::npos) << bodies[2];
  // The third call lacks its data. The error goes back to the model as the tool's answer, and the
  // run still ends with status 0.
  EXPECT_NE(bodies[3].find("failed to deserialize parameters: missing field `data`"), std::string::npos) << bodies[3];
  // The cache folder sits under the built-in servers' cache folder.
  EXPECT_TRUE(fs::is_directory(root() / "cache" / "tovan" / "autovisualiser"));
}

}  // namespace
}  // namespace tovan::cli::testing
