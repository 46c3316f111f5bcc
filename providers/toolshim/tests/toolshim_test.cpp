/*
 * Tests the shim from its settings through to the finished message. Most tests use a context whose
 * hooks answer from fixed values, which keeps the process's configuration store out of the result;
 * the last one leaves the hooks out on purpose. The end-to-end tests run the whole shim against a
 * loopback server playing Ollama, so they can check the request sent, the message returned and, by
 * the request count, that no interpreter was asked. Failures are observed through captured
 * warnings.
 */
#include "tovan/toolshim/toolshim.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::toolshim {
namespace {

using provider::compact;

using conversation::Message;
using conversation::TextContent;
using conversation::ToolRequest;
using loopback::Reply;

Tools shell_tools() { return {{"developer__shell", "Run a command", Json::parse(R"({"type":"object"})")}}; }

// Collects warnings for as long as it lives. The sink holds a pointer to this object, so the
// object must stay where it is, and the destructor removes the sink before the vector is
// destroyed.
struct Captured {
  std::vector<std::string> warnings;
  Captured() {
    provider::set_log_sink([this](provider::LogLevel l, std::string_view, std::string_view m) {
      if (l == provider::LogLevel::Warn) warnings.emplace_back(m);
    });
  }
  ~Captured() { provider::set_log_sink({}); }
};

// The context points to the caller's environment, which must outlive it; later changes to that
// environment are therefore seen by the shim.
ShimContext context(const os::Environment& env, std::map<std::string, std::string> config = {}) {
  ShimContext ctx;
  ctx.environment = &env;
  // The map is captured by copy because the parameter is gone once this function returns.
  ctx.config_text = [config](std::string_view key) -> std::optional<std::string> {
    auto it = config.find(std::string(key));
    if (it == config.end()) return std::nullopt;
    return it->second;
  };
  // Settings come from the model name alone; the provider name is ignored.
  ctx.model_config = [](std::string_view, std::string model) -> std::expected<provider::ModelConfig, std::string> {
    return provider::ModelConfig::for_model(std::move(model));
  };
  return ctx;
}

// Keeps the order of the message and skips other content, so an index here is a position among the
// requests, not in the content.
std::vector<ToolRequest> requests_of(const Message& m) {
  std::vector<ToolRequest> out;
  for (const auto& c : m.content) {
    if (const auto* r = std::get_if<ToolRequest>(&c)) out.push_back(*r);
  }
  return out;
}

TEST(SelectBackend, Values) {
  struct Case {
    std::optional<std::string> value;
    // An empty backend marks a case that must fail with the given error text.
    std::optional<ShimBackend> backend;
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, ShimBackend::Ollama, ""},
      {"  LLAMA.CPP \t", ShimBackend::Local, ""},
      {"llama_cpp", ShimBackend::Local, ""},
      {"ollama", ShimBackend::Ollama, ""},
      {" LlamaCpp ", std::nullopt, "Request failed: Invalid TOVAN_TOOLSHIM_BACKEND value 'llamacpp'. Expected one of: ollama, local, llama.cpp"},
      {"", std::nullopt, "Request failed: Invalid TOVAN_TOOLSHIM_BACKEND value ''. Expected one of: ollama, local, llama.cpp"},
  };
  for (const auto& c : cases) {
    os::MapEnvironment env;
    // Setting the variable only when there is a value keeps "unset" and "set to empty" apart: the
    // first selects Ollama, the second is an error.
    if (c.value) env.set("TOVAN_TOOLSHIM_BACKEND", *c.value);
    auto r = select_backend(context(env));
    if (c.backend) {
      EXPECT_EQ(r, *c.backend);
    } else {
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

TEST(LocalModelName, EnvironmentThenConfiguration) {
  // Blank text in the environment must not hide the configured name.
  os::MapEnvironment spaces{{"TOVAN_TOOLSHIM_MODEL", "   "}};
  EXPECT_EQ(local_model_name(context(spaces, {{"LOCAL_LLM_MODEL", " qwen "}})), "qwen");
  os::MapEnvironment set{{"TOVAN_TOOLSHIM_MODEL", " phi "}};
  EXPECT_EQ(local_model_name(context(set, {{"LOCAL_LLM_MODEL", "qwen"}})), "phi");
  EXPECT_EQ(local_model_name(context(spaces)).error().display(),
            "Request failed: Local toolshim backend requires TOVAN_TOOLSHIM_MODEL or LOCAL_LLM_MODEL to be set");
}

TEST(OllamaInterpreter, BaseUrl) {
  os::MapEnvironment env;
  struct Case {
    std::optional<std::string> host;
    std::string url;
  };
  // The cases cover the default host, a bare name that gets port 11434, https without a port, an
  // explicit port 80 that has to survive, and an address with a path, which gets no trailing
  // slash.
  const Case cases[] = {{std::nullopt, "http://localhost:11434/"},
                        {"gpu-box", "http://gpu-box:11434/"},
                        {"https://ollama.example", "https://ollama.example/"},
                        {"gpu-box:80", "http://gpu-box:80/"},
                        {"http://h:9999/base", "http://h:9999/base"}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> cfg;
    if (c.host) cfg["OLLAMA_HOST"] = *c.host;
    auto i = OllamaShimInterpreter::from_config(context(env, cfg));
    ASSERT_TRUE(i) << i.error().display();
    EXPECT_EQ(i->base_url(), c.url);
  }
}

TEST(StructuredAnswer, Parsing) {
  // Of three entries two survive. The first has wrong types and becomes an empty name with empty
  // arguments, the second lacks arguments and is dropped, and the third is taken as it is.
  auto calls = parse_structured_answer(Json::parse(
      R"({"message":{"content":"{\"tool_calls\":[{\"name\":5,\"arguments\":\"x\"},{\"name\":\"a\"},{\"name\":\"b\",\"arguments\":{\"k\":1}}]}"}})"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (ShimToolCall{"", Json::object()}));
  EXPECT_EQ(calls[1].name, "b");
  EXPECT_TRUE(parse_structured_answer(Json::parse(R"({"message":{"content":"not json"}})")).empty());
}

class ShimEndToEnd : public ::testing::Test {
protected:
  loopback::Server ollama;
  os::MapEnvironment env{{"TOVAN_TOOLSHIM_OLLAMA_MODEL", "qwen3"}};
  // Must be declared after the server and the environment: members are initialised in order of
  // declaration, and this one uses both.
  ShimContext ctx = context(env, {{"OLLAMA_HOST", ollama.url()}});

  // Runs the task to its end, so a test can look at the server's record right afterwards.
  Message apply(Message m, Tools t = shell_tools()) { return loopback::run_task(apply_tool_shim(std::move(m), std::move(t), ctx)); }
};

TEST_F(ShimEndToEnd, InterpreterCallsBecomeToolRequests) {
  // The calls sit in a JSON string inside the JSON reply, hence the escaped quotes. The third,
  // "noop", must not reach the message.
  ollama.reply(Reply::json(200, R"({"model":"qwen3","message":{"role":"assistant","content":)"
                                R"("{\"tool_calls\":[{\"name\":\"developer__shell\",\"arguments\":{\"command\":\"ls\"}},)"
                                R"({\"name\":\"developer__shell\",\"arguments\":{\"command\":\"pwd\"}},{\"name\":\"noop\",\"arguments\":{}}]}"},"done":true})"));
  // This prose contains no written call, so the interpreter has to be asked.
  auto out = apply(Message::assistant().with_text("I will list the files and print the folder."));
  auto req = ollama.request(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/chat");
  const std::string prompt = std::string(kShimInstructionsOllama) +
                             "\nRequest: I will list the files and print the folder.\n\n";
  // The body is compared as text, so an additional or missing field fails the test. The empty
  // system text is still sent as a message of its own.
  Json expected = Json::object();
  expected["model"] = "qwen3";
  expected["messages"] = Json::array({Json{{"role", "system"}, {"content", ""}}, Json{{"role", "user"}, {"content", prompt}}});
  expected["stream"] = false;
  expected["format"] = shim_format_schema();
  EXPECT_EQ(req.body, compact(expected));
  auto calls = requests_of(out);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool_call->name, "developer__shell");
  EXPECT_EQ(compact(*calls[1].tool_call->arguments), R"({"command":"pwd"})");
  // Both requests call the same tool, so only the ids tell them apart; 36 is the length of a UUID
  // written with its hyphens.
  EXPECT_NE(calls[0].id, calls[1].id);
  EXPECT_EQ(calls[0].id.size(), 36u);
  EXPECT_EQ(std::get<TextContent>(out.content[0]).text, "I will list the files and print the folder.");
}

TEST_F(ShimEndToEnd, WrittenCallsNeedNoInterpreter) {
  // The call is read from the markup itself, and removing the section leaves only "Sure." as text.
  auto out = apply(Message::assistant().with_text(
      "Sure.<|tool_calls_section_begin|><|tool_call_begin|>functions.shell:0<|tool_call_argument_begin|>"
      "{\"command\": \"ls\"}<|tool_call_end|><|tool_calls_section_end|>"));
  ASSERT_EQ(requests_of(out).size(), 1u);
  EXPECT_EQ(std::get<TextContent>(out.content[0]).text, "Sure.");
  auto json = apply(Message::assistant().with_text(
      R"(using tool: {"name": "developer__shell", "arguments": {"command": "pwd"}})"));
  // The text was nothing but the call, so its item is dropped and the request is all that remains.
  ASSERT_EQ(json.content.size(), 1u);
  EXPECT_EQ(requests_of(json).at(0).tool_call->arguments->at("command"), "pwd");
  EXPECT_EQ(ollama.request_count(), 0u);
}

TEST_F(ShimEndToEnd, NothingToDoAndFailures) {
  // Blank text, no offered tools and a message that already has a tool request each come back
  // unchanged, without a request to the server.
  Message blank = Message::assistant().with_text("  ");
  EXPECT_EQ(apply(blank), blank);
  Message no_tools = Message::assistant().with_text("using tool: x");
  EXPECT_EQ(apply(no_tools, {}), no_tools);
  conversation::CallToolRequestParams p;
  p.name = "developer__shell";
  Message native = Message::assistant().with_text("hi").with_content(conversation::tool_request_content("n1", p));
  EXPECT_EQ(apply(native), native);
  EXPECT_EQ(ollama.request_count(), 0u);

  Captured log;
  // A failing interpreter must not cost the user the message: the error becomes one warning, and
  // the text is still cleaned of its marker.
  ollama.reply(Reply::text(500, "model not found"));
  auto out = apply(Message::assistant().with_text("run it <|tool_call_end|>"));
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_EQ(log.warnings[0],
            "Toolshim augmentation failed, skipping tool augmentation: Request failed: Ollama structured API returned "
            "error status 500 Internal Server Error: model not found");
  EXPECT_EQ(std::get<TextContent>(out.content.at(0)).text, "run it");

  // The context refers to this environment, so the change takes effect without building a new one.
  env.set("TOVAN_TOOLSHIM_BACKEND", "bogus");
  // A bad setting fails even a message that needs nothing; the message is still scrubbed.
  auto bad = apply(Message::assistant().with_text("done <|tool_call_end|>").with_text(" "));
  // The count includes the warning from the failed request above, so this run added exactly one.
  EXPECT_EQ(log.warnings.size(), 2u);
  ASSERT_EQ(bad.content.size(), 1u);
  EXPECT_EQ(std::get<TextContent>(bad.content[0]).text, "done");
}

}  // namespace
}  // namespace tovan::toolshim

namespace tovan::toolshim {
namespace {

// Without hooks the shim asks the process's configuration store, whose environment
// override answers first.
TEST(ShimContextDefaults, ReadTheConfigurationStore) {
  setenv("OLLAMA_HOST", "store-host:7000", 1);
  auto i = OllamaShimInterpreter::from_config(ShimContext{});
  // Removed before the assertions, because a failing ASSERT leaves the test at once and would keep
  // the variable set for later tests.
  unsetenv("OLLAMA_HOST");
  ASSERT_TRUE(i) << i.error().display();
  // The explicit port 7000 is kept instead of Ollama's default.
  EXPECT_EQ(i->base_url(), "http://store-host:7000/");
}

}  // namespace
}  // namespace tovan::toolshim
