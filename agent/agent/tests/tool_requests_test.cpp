/*
 * Follows tool requests from a model's answer to the calls that run. The first tests hand built
 * messages to prepare_response_for_dispatch and compare its two results, the message to show and
 * the list to run; a table then checks coerce_arguments_to_schema by itself. The fixture tests
 * drive whole replies against a scripted provider whose turns are queued before the reply and used
 * in that order, the last one being plain text that ends the turn. They judge by how many calls
 * the tool source received and by the tool responses found in the provider's next request.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/agent_config.hpp>
#include <tovan/agent/response_dispatch.hpp>

#include "agent_test_support.hpp"

namespace tovan::agent::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using conversation::Json;
using conversation::ToolRequest;

// The schema is kept both as a typed field and in the raw JSON of value, but metadata is put only
// in the raw form, under "_meta".
mcp::Tool tool(std::string name, Json schema, std::optional<Json> meta = std::nullopt) {
  mcp::Tool t;
  t.name = std::move(name);
  t.input_schema = std::move(schema);
  // Reads the fields of t, because the parameters were moved from just above.
  t.value = Json{{"name", t.name}, {"inputSchema", t.input_schema}};
  if (meta) {
    t.value["_meta"] = *meta;
  }
  return t;
}

// The request always holds a well-formed call, so an error seen later in tool_call was put there
// by the code under test.
ToolRequest request(std::string id, std::string name, Json arguments = Json::object(),
                    std::optional<Json> metadata = std::nullopt) {
  conversation::CallToolRequestParams call;
  call.name = std::move(name);
  call.arguments = std::move(arguments);
  return ToolRequest{std::move(id), std::move(call), std::move(metadata), std::nullopt};
}

// The fixed id lets a test see that the prepared message is still the one passed in.
conversation::Message answer(std::vector<conversation::MessageContent> content) {
  conversation::Message m = conversation::Message::assistant();
  m.id = "answer";
  m.content = std::move(content);
  return m;
}

// Folds a call and a refusal into one string, so one expected column covers both: "shell" is a
// call, "!Tool ..." is an error message.
std::string call_name(const ToolRequest& r) { return r.tool_call ? r.tool_call->name : "!" + r.tool_call.error().message; }

TEST(PrepareResponseForDispatch, NamesAreRepairedUnknownToolsRefusedAndRepeatsDropped) {
  const Json plain{{"type", "object"}, {"properties", Json::object()}};
  // Two tools have bare names and tell their extension only through metadata, which is how
  // "dev.shell" can lead to "shell". The "a" pair is built to clash: "a.x" fits a__x by its name
  // and x by its extension.
  std::vector<mcp::Tool> tools = {tool("developer__shell", plain), tool("shell", plain, Json{{"tovan_extension", "dev"}}),
                                  tool("a__x", plain), tool("x", plain, Json{{"tovan_extension", "a"}})};
  struct Case {
    std::string called;
    std::string ran;
  };
  // A leading "functions." or "functions:" and outer blanks are dropped, and a dot may stand for
  // the double underscore, so " developer.shell " becomes "developer__shell". "a.x" has two
  // candidates and is refused instead of guessed, with the same message as a name that fits
  // nothing.
  for (const auto& c : std::vector<Case>{
           {"functions.developer__shell", "developer__shell"},
           {" developer.shell ", "developer__shell"},
           {"dev.shell", "shell"},
           {"dev__shell", "shell"},
           {"functions:shell", "shell"},
           {"shell", "shell"},
           {"a.x", "!Tool 'a.x' was not advertised for this model turn"},
           {"nothing", "!Tool 'nothing' was not advertised for this model turn"},
       }) {
    auto ready = prepare_response_for_dispatch(answer({request("1", c.called)}), tools, {}, false);
    // A refused request stays in the run list with an error in place of its call, so the size is
    // one for the refused rows too.
    ASSERT_EQ(ready.to_run.size(), 1u) << c.called;
    EXPECT_EQ(call_name(ready.to_run[0]), c.ran) << c.called;
    if (!ready.to_run[0].tool_call) {
      EXPECT_EQ(ready.to_run[0].tool_call.error().code, conversation::kInvalidRequest);
    }
  }

  // The first of two requests with one id stays, in the message and in the run list.
  auto ready = prepare_response_for_dispatch(
      answer({request("1", "shell"), request("1", "a__x"), request("2", "a__x")}), tools, {}, false);
  ASSERT_EQ(ready.to_run.size(), 2u);
  // The dropped request named a different tool, a__x, so the id alone decides what counts as a
  // repeat.
  EXPECT_EQ(call_name(ready.to_run[0]), "shell");
  EXPECT_EQ(ready.to_run[1].id, "2");
  EXPECT_EQ(ready.message.content.size(), 2u);
  EXPECT_EQ(ready.message.id, "answer");
}

TEST(PrepareResponseForDispatch, ExternalRequestsAreShownButNotRunAndToolMetadataIsCopied) {
  const Json plain{{"type", "object"}, {"properties", Json::object()}};
  // A call can be marked external in two places: here on the tool, and below in the metadata of
  // the "elsewhere" request. Either mark must keep it off the run list.
  std::vector<mcp::Tool> tools = {tool("ext__client", plain, Json{{"tovan.external_dispatch", true}, {"k", 1}}),
                                  tool("dev__run", plain, Json{{"k", 1}, {"j", 2}})};
  // This tool is missing from tools and comes in through the separate shim list, yet it has to
  // count as advertised.
  std::vector<provider::ToolDefinition> shim = {{"shim_tool", std::nullopt, plain}};
  // The provider's fields stay as sent; the tool's metadata joins the request's own tool_meta.
  ToolRequest run = request("r", "dev__run", Json::object(), Json{{"signature", "s"}});
  // Clashes with the tool's own "k" on purpose. The request's 9 must win over the tool's 1, while
  // "j" is added, giving {"k":9,"j":2}.
  run.tool_meta = Json{{"k", 9}};
  auto ready = prepare_response_for_dispatch(
      answer({request("c", "ext__client"), request("u", "elsewhere", Json::object(),
                                                   Json{{"tovan.external_dispatch", true}}),
              run, request("s", "shim_tool")}),
      tools, shim, false);
  // Of the four requests, "c" and "u" are external, which leaves "r" and "s" in the order they
  // were sent.
  ASSERT_EQ(ready.to_run.size(), 2u);
  EXPECT_EQ(ready.to_run[0].id, "r");
  EXPECT_EQ(ready.to_run[0].metadata, (Json{{"signature", "s"}}));
  EXPECT_EQ(ready.to_run[0].tool_meta, (Json{{"k", 9}, {"j", 2}}));
  // The shown message keeps all four requests in place, so index 2 is "r" although it comes first
  // in the run list.
  const auto& shown = std::get<ToolRequest>(ready.message.content[2]);
  EXPECT_EQ(shown.metadata, (Json{{"signature", "s"}}));
  EXPECT_EQ(ready.to_run[1].id, "s");
  ASSERT_EQ(ready.message.content.size(), 4u);
  const auto& unclaimed = std::get<ToolRequest>(ready.message.content[1]);
  EXPECT_TRUE(unclaimed.tool_call);  // an external request for an unknown tool stays a call
}

TEST(PrepareResponseForDispatch, ContentNotMeantForTheUserAndShownThinkingAreLeftOut) {
  const Json plain{{"type", "object"}, {"properties", Json::object()}};
  std::vector<mcp::Tool> tools = {tool("t", plain)};
  // An audience that names only the assistant is what hides the first text from the user.
  conversation::Annotations for_model;
  for_model.audience = std::vector<conversation::Role>{conversation::Role::Assistant};
  auto build = [&](bool with_request) {
    std::vector<conversation::MessageContent> content = {
        conversation::TextContent{.text = "hidden", .meta = std::nullopt, .annotations = for_model}, conversation::TextContent{"shown"},
        conversation::ThinkingContent{"hmm", "sig"}};
    if (with_request) {
      content.emplace_back(request("1", "t"));
    }
    return answer(std::move(content));
  };
  // Requests add nothing to this list, so the expectations speak of texts and thinking alone.
  auto texts = [](const conversation::Message& m) {
    std::vector<std::string> out;
    for (const auto& c : m.content) {
      if (const auto* t = std::get_if<conversation::TextContent>(&c)) out.push_back(t->text);
      if (const auto* k = std::get_if<conversation::ThinkingContent>(&c)) out.push_back("thinking:" + k->thinking);
    }
    return out;
  };
  EXPECT_THAT(texts(prepare_response_for_dispatch(build(true), tools, {}, false).message),
              ElementsAre("shown", "thinking:hmm"));
  // The last argument says that thinking was already shown. Together with a request in the message
  // it removes the thinking; the same message with false keeps it.
  EXPECT_THAT(texts(prepare_response_for_dispatch(build(true), tools, {}, true).message), ElementsAre("shown"));
  // Without requests the thinking stays even when some was shown before.
  EXPECT_THAT(texts(prepare_response_for_dispatch(build(false), tools, {}, true).message),
              ElementsAre("shown", "thinking:hmm"));
}

TEST(CoerceArgumentsToSchema, TextsBecomeTheDeclaredTypes) {
  // "u" declares several types at once, so a text has to be tried against more than one of them.
  const Json schema = Json::parse(R"({"type":"object","properties":{
      "i":{"type":"integer"},"n":{"type":"number"},"b":{"type":"boolean"},"s":{"type":"string"},
      "u":{"type":["null","boolean","integer"]},"o":{"type":"object"}}})");
  struct Case {
    const char* key;
    Json given;
    Json expected;
  };
  // A text is converted only if the whole of it reads as the declared type: " 3", "0x10", "1e" and
  // "yes" stay texts, while ".5" and "5." pass as numbers. "3.5" becomes a number even where an
  // integer is declared, "inf" and "NaN" become null, and 9223372036854775808, one above the
  // largest 64-bit integer, ends at that maximum. Object properties, unknown keys and values that
  // are not texts are left as they are.
  for (const auto& c : std::vector<Case>{
           {"i", "3", 3},
           {"i", "-3e2", -300},
           {"i", "3.5", 3.5},
           {"i", "x", "x"},
           {"i", " 3", " 3"},
           {"i", "0x10", "0x10"},
           {"i", "inf", nullptr},
           {"i", "NaN", nullptr},
           {"i", "1e30", 1e30},
           {"i", "9223372036854775808", std::numeric_limits<std::int64_t>::max()},
           {"n", "0.5", 0.5},
           {"n", ".5", 0.5},
           {"n", "5.", 5},
           {"n", "1e", "1e"},
           {"b", "TRUE", true},
           {"b", "False", false},
           {"b", "yes", "yes"},
           {"s", "3", "3"},
           {"u", "true", true},
           {"u", "7", 7},
           {"u", "x", "x"},
           {"o", "3", "3"},
           {"unknown", "3", "3"},
           {"i", 4, 4},
       }) {
    Json arguments{{c.key, c.given}};
    auto out = coerce_arguments_to_schema(arguments, schema);
    ASSERT_TRUE(out) << c.key << " " << c.given;
    EXPECT_EQ((*out)[c.key], c.expected) << c.key << " " << c.given;
  }
  // Keys keep their order; a schema without properties drops the arguments.
  auto ordered = coerce_arguments_to_schema(Json{{"z", "1"}, {"a", "2"}}, schema);
  // Neither key is in the schema, so both values stay texts; comparing the dump also proves that
  // "z" still comes before "a".
  EXPECT_EQ(ordered->dump(), R"({"z":"1","a":"2"})");
  EXPECT_FALSE(coerce_arguments_to_schema(Json{{"a", "1"}}, Json{{"type", "object"}}));
  EXPECT_FALSE(coerce_arguments_to_schema(std::nullopt, schema));
}

class ToolRequests : public AgentFixture {};

TEST_F(ToolRequests, TheReplyLoopRunsRepairedAndConvertedRequestsAndRefusesOthers) {
  auto agent = make_agent();
  auto id = new_session();
  // The first call needs its name repaired, the second repeats the id "c1", and the third names a
  // tool that does not exist.
  provider->push_tool_calls({{"c1", "functions.dev__echo", {{"text", "one"}}},
                             {"c1", "dev__echo", {{"text", "again"}}},
                             {"c2", "dev__missing", {{"text", "x"}}}});
  provider->push_text("done");
  auto run = reply(agent, {.id = id}, "go");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(source->calls.load(), 1);
  auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The repeat leaves no response at all, while the unknown tool is answered with an error the
  // model can read.
  EXPECT_THAT(tool_response_texts(requests[1].messages),
              ElementsAre("echo: one", "error: Tool 'dev__missing' was not advertised for this model turn"));
}

// An agent as the front ends build it, with the test's extension and provider.
class ConfiguredAgent : public AgentFixture {
protected:
  // Sessions, permissions and the naming switch are overwritten whatever the caller passed; other
  // fields, such as the mode or the repetition limit, go through unchanged.
  std::shared_ptr<Agent> configured(AgentConfig config) {
    config.sessions = sessions;
    config.permissions = permissions;
    config.session_naming_disabled = true;
    auto agent = Agent::with_config(std::move(config));
    // Waits until the extension is added, so its tool is there for the first reply. The name "dev"
    // is the prefix in dev__echo.
    runtime.block_on(agent->extensions()->add_extension(extension::StdioExtension{.name = "dev", .cmd = "c"}, source));
    agent->set_system_prompt("You are a test agent.");
    return agent;
  }
  // Needs the session id, so call it after new_session and before the first reply.
  void use_provider(const std::shared_ptr<Agent>& agent, const std::string& id) {
    install(agent, provider, provider::ModelConfig::for_model("scripted-model"), id);
  }
};

TEST_F(ConfiguredAgent, IdenticalCallsBeyondTheLimitAreRefusedWhileOthersRun) {
  // With a limit of 2 the third "a" in a row is refused. The "b" call breaks the row, so the last
  // "a" runs again, which makes four calls out of five.
  auto agent = configured({.max_tool_repetitions = 2});
  auto id = new_session();
  use_provider(agent, id);
  provider->push_tool_calls({{"a1", "dev__echo", {{"text", "a"}}},
                             {"a2", "dev__echo", {{"text", "a"}}},
                             {"a3", "dev__echo", {{"text", "a"}}},
                             {"b1", "dev__echo", {{"text", "b"}}},
                             {"a4", "dev__echo", {{"text", "a"}}}});
  provider->push_text("done");
  auto run = reply(agent, {.id = id}, "loop");
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_EQ(source->calls.load(), 4);
  // Request 0 is the user's prompt; request 1 follows the tool round and carries its responses.
  auto texts = tool_response_texts(provider->requests()[1].messages);
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "echo: a");
  EXPECT_EQ(texts[1], "echo: a");
  // The refusal reaches the model in the words of a user's refusal, though nobody was asked.
  EXPECT_THAT(texts[2], StartsWith("The user has declined to run this tool."));
  EXPECT_EQ(texts[3], "echo: b");
  EXPECT_EQ(texts[4], "echo: a");

  // Without a limit nothing is refused.
  auto unlimited = configured({});
  auto other = new_session();
  use_provider(unlimited, other);
  provider->push_tool_calls({{"x1", "dev__echo", {{"text", "a"}}}, {"x2", "dev__echo", {{"text", "a"}}},
                             {"x3", "dev__echo", {{"text", "a"}}}});
  provider->push_text("done");
  ASSERT_FALSE(reply(unlimited, {.id = other}, "loop").error);
  // The counter belongs to the fixture and is not reset: four calls from the first agent plus
  // three from this one.
  EXPECT_EQ(source->calls.load(), 7);
}

TEST_F(ConfiguredAgent, ALargeResultReachesTheModelAsAFileName) {
  ::setenv("TOVAN_MAX_TOOL_RESPONSE_SIZE", "20", 1);
  // The size limit comes from the environment, which the whole process shares, so it is set just
  // for this run and cleared before any assertion can leave the test.
  auto agent = configured({});
  auto id = new_session();
  use_provider(agent, id);
  // With its "echo: " prefix this result has 56 characters, well over the limit of 20, while
  // "echo: s" has 7 and must arrive unchanged.
  const std::string big(50, 'z');
  provider->push_tool_calls({{"c1", "dev__echo", {{"text", big}}}, {"c2", "dev__echo", {{"text", "s"}}}});
  provider->push_text("done");
  auto run = reply(agent, {.id = id}, "big");
  ::unsetenv("TOVAN_MAX_TOOL_RESPONSE_SIZE");
  ASSERT_FALSE(run.error) << run.error->message();
  auto texts = tool_response_texts(provider->requests()[1].messages);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "echo: s");
  auto at = texts[0].find("tovan_mcp_response_");
  ASSERT_NE(at, std::string::npos) << texts[0];
  // The path starts after the last blank before the file name, or at the start of the text if
  // there is none, since npos + 1 is 0. This works only while the path itself has no blanks. The 4
  // added below takes in ".txt".
  auto start = texts[0].rfind(' ', at) + 1;
  auto end = texts[0].find(".txt", at) + 4;
  std::ifstream file(texts[0].substr(start, end - start));
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "echo: " + big);
  // The file outlives the reply, so the test removes it.
  std::remove(texts[0].substr(start, end - start).c_str());
}

TEST_F(ConfiguredAgent, SmartApprovalAsksTheAgentsProviderWhichCallsOnlyRead) {
  auto agent = configured({.mode = provider::TovanMode::SmartApprove});
  auto id = new_session(provider::TovanMode::SmartApprove);
  use_provider(agent, id);
  // The queue order matters: this turn goes to the chat, the next one to the judge, and the last
  // to the chat again.
  provider->push_tool_calls({{"r1", "dev__echo", {{"text", "a"}}}});
  // The judge's answer names the request read-only, so it runs without a question.
  provider->push_tool_calls({{"j", "platform__tool_by_tool_permission", {{"read_only_request_ids", {"r1"}}}}});
  provider->push_text("done");
  bool asked = false;
  auto run = reply(agent, {.id = id}, "read", [&](const reply_stream::AgentEvent& e) {
    if (const conversation::Message* m = reply_stream::message_of(e)) {
      for (const auto& c : m->content) {
        asked = asked || std::holds_alternative<conversation::ActionRequired>(c);
      }
    }
  });
  ASSERT_FALSE(run.error) << run.error->message();
  EXPECT_FALSE(asked);
  EXPECT_EQ(source->calls.load(), 1);
  auto requests = provider->requests();
  // One request for the prompt, one for the judge and one after the tool ran. The judge's is
  // offered a single tool, so it can only give its verdict through that.
  ASSERT_EQ(requests.size(), 3u);
  ASSERT_EQ(requests[1].tools.size(), 1u);
  EXPECT_EQ(requests[1].tools[0].name, "platform__tool_by_tool_permission");
  EXPECT_THAT(requests[1].messages.back().as_concat_text(), HasSubstr("\"request_id\": \"r1\""));
}

}  // namespace
}  // namespace tovan::agent::testing
