// `tovan mcp-probe` against the reference MCP server, and the script it reads.
#include <cstdlib>
#include <fstream>

#include "program_fixture.hpp"
#include "tovan/cli/commands/mcp_probe.hpp"
#include "tovan/json/document.hpp"

namespace tovan::cli::testing {
namespace {

// Checks the probe command at two levels. The first tests call the script parser and the
// elicitation answers in-process; the later ones run the whole program against Node servers and
// judge it by exit status, standard output and standard error. Runs that should succeed go through
// `report`, which turns standard output into JSON, while failing runs compare the streams
// directly. A derived fixture wraps the reference server in a shell script that leaves a file
// behind, which shows whether a server was started at all.
const std::string everything =
    "node " TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Runs through the shell, so the redirections apply and only the exit status counts. It proves
// that `node` is on the path, not that the peers' packages are installed.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

TEST(McpProbeScriptText, ReadsStepsAnswersAndRefusals) {
  // Besides the fields read below, the text carries `extra` inside a step and `unknown` at the top
  // level: keys the parser does not know are passed over, not refused.
  auto script = McpProbeScript::parse(R"({"steps":[{"action":"callTool","name":"echo"},
      {"action":"callTool","name":"x","arguments":{"a":1},"extra":true},{"action":"listTools"}],
      "elicitation":{"action":"acceptSchemaDefaults"},"oauth":{"clientId":"id"},"protocolVersion":"2025-06-18",
      "unknown":[1]})");
  ASSERT_TRUE(script) << script.error().message();
  ASSERT_EQ(script->steps.size(), 3u);
  // `std::get` throws when the step holds another alternative, so this line also checks that the
  // first step was read as a tool call.
  const auto& first = std::get<McpProbeStep::CallTool>(script->steps[0].value);
  EXPECT_EQ(first.name, "echo");
  EXPECT_FALSE(first.arguments);
  // The first step gives no `arguments` and leaves the optional empty; the second gives `{"a":1}`,
  // so the dereference yields an object whose `a` is 1.
  EXPECT_EQ((*std::get<McpProbeStep::CallTool>(script->steps[1].value).arguments)["a"], 1);
  EXPECT_TRUE(std::holds_alternative<McpProbeStep::ListTools>(script->steps[2].value));
  EXPECT_EQ(script->client_id, "id");
  EXPECT_FALSE(script->client_secret);
  EXPECT_EQ(script->protocol_version, "2025-06-18");

  // An empty object is a valid script with no steps. The three default listings belong to a run
  // without `--script`, not to an empty script.
  auto empty = McpProbeScript::parse("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->steps.empty());
  EXPECT_FALSE(empty->elicitation);

  // Each text breaks one rule: a wrong top-level form, text after the value, a tool call without a
  // name, an unknown action, an accept without content, a key given twice at the top or in a
  // nested object, and text that is not JSON.
  for (const char* bad : {"[]", "{} x", R"({"steps":[{"action":"callTool"}]})", R"({"steps":[{"action":"ping"}]})",
                          R"({"elicitation":{"action":"accept"}})", R"({"steps":[],"steps":[]})",
                          R"({"oauth":{"clientId":"a","clientId":"b"}})", "not json"}) {
    EXPECT_FALSE(McpProbeScript::parse(bad)) << bad;
  }
}

TEST(McpProbeScriptText, ElicitationAnswers) {
  // Of the three properties `b` has no default, so accepting the defaults must yield
  // `{"a":1,"c":"x"}`: `b` is left out rather than sent as null, and `c` counts though it names no
  // type.
  const Json request = Json::parse(
      R"({"message":"m","requestedSchema":{"type":"object","properties":{"a":{"type":"number","default":1},
      "b":{"type":"string"},"c":{"default":"x"}}}})");
  struct Case {
    McpProbeElicitation answer;
    Json to;
    const char* expected;
  };
  // A request without `requestedSchema` still gets an object as content, an empty one. A plain
  // accept sends its content unchanged, here the string "yes", even though the schema asks for an
  // object.
  const Case cases[] = {
      {{McpProbeElicitation::AcceptSchemaDefaults{}}, request, R"({"action":"accept","content":{"a":1,"c":"x"}})"},
      {{McpProbeElicitation::AcceptSchemaDefaults{}}, Json::object(), R"({"action":"accept","content":{}})"},
      {{McpProbeElicitation::Accept{"yes"}}, request, R"({"action":"accept","content":"yes"})"},
      {{McpProbeElicitation::Decline{}}, request, R"({"action":"decline"})"},
      {{McpProbeElicitation::Cancel{}}, request, R"({"action":"cancel"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer.respond(c.to).dump(), c.expected);
}

class McpProbeCommand : public ProgramTest {
protected:
  void SetUp() override {
    // A fatal failure in `SetUp` keeps the test body from running, so a missing Node shows up as a
    // failed test instead of a skipped one.
    if (!have_node()) GTEST_FAIL() << "node is not installed";
  }
  // The checks here do not stop the caller. Output that cannot be parsed comes back as a null
  // value, whose `results` has size 0, so the caller's own size assertion ends the test before it
  // indexes anything.
  Json report(const os::ProcessOutput& out) {
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    auto value = json::parse(out.stdout_text);
    EXPECT_TRUE(value) << out.stdout_text;
    return value ? *value : Json();
  }
};

TEST_F(McpProbeCommand, DefaultScriptListsToolsPromptsAndResources) {
  auto out = tovan({"mcp-probe", everything});
  auto value = report(out);
  ASSERT_EQ(value["results"].size(), 3u);
  EXPECT_EQ(value["results"][0]["action"], "listTools");
  EXPECT_EQ(value["results"][1]["action"], "listPrompts");
  EXPECT_EQ(value["results"][2]["action"], "listResources");
  bool has_echo = false;
  for (const auto& tool : value["results"][0]["result"]["tools"]) has_echo |= tool["name"] == "echo";
  EXPECT_TRUE(has_echo);
  // The prompt listing is a bare array, while the tool and resource listings are objects that hold
  // their array under `tools` and `resources`.
  EXPECT_TRUE(value["results"][1]["result"].is_array());
  EXPECT_TRUE(value["results"][2]["result"]["resources"].is_array());
  // Pretty form, two spaces per level, one line break at the end.
  EXPECT_EQ(out.stdout_text.rfind("{\n  \"results\": [\n    {\n      \"action\": \"listTools\",", 0), 0u);
  EXPECT_TRUE(out.stdout_text.ends_with("}\n"));
}

// Servers that offer no prompts are not asked for them: that listing is empty, and the
// tools they list are shown.
TEST_F(McpProbeCommand, WhatAServerDoesNotDeclareIsListedEmpty) {
  const std::string peers = "node " TOVAN_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol/";
  struct Case {
    std::string server;
    const char* tool;
  };
  // The filesystem server takes the folder it may use as an argument. The memory server gets its
  // file through an assignment in front of the command, which keeps that file in the test's own
  // folder.
  const Case cases[] = {
      {peers + "server-filesystem/dist/index.js " + root().string(), "list_allowed_directories"},
      {"MEMORY_FILE_PATH=" + (root() / "memory.jsonl").string() + " " + peers + "server-memory/dist/index.js",
       "read_graph"},
  };
  for (const auto& c : cases) {
    auto out = tovan({"mcp-probe", c.server});
    auto value = report(out);
    ASSERT_EQ(value["results"].size(), 3u) << c.server << out.stderr_text;
    bool listed = false;
    for (const auto& tool : value["results"][0]["result"]["tools"]) listed |= tool["name"] == c.tool;
    EXPECT_TRUE(listed) << c.server << value.dump();
    EXPECT_EQ(value["results"][1]["action"], "listPrompts");
    EXPECT_EQ(value["results"][1]["result"].dump(), "[]") << c.server;
    EXPECT_TRUE(value["results"][2]["result"]["resources"].is_array()) << c.server << value.dump();
  }
}

TEST_F(McpProbeCommand, ScriptedCallsFromStandardInput) {
  const std::string script = R"({"steps":[
      {"action":"callTool","name":"echo","arguments":{"message":"hi there"}},
      {"action":"callTool","name":"trigger-elicitation-request"}],
    "elicitation":{"action":"decline"}})";
  // `--script -` takes the script from standard input, which is the last argument of `tovan`.
  auto value = report(tovan({"mcp-probe", everything, "--script", "-"}, {}, script));
  ASSERT_EQ(value["results"].size(), 2u);
  const auto& echo = value["results"][0];
  EXPECT_EQ(echo.begin().key(), "action");
  EXPECT_EQ(echo["name"], "echo");
  EXPECT_NE(echo["result"]["content"][0]["text"].get<std::string>().find("hi there"), std::string::npos);
  // The scripted answer reached the server, which reports it back.
  EXPECT_NE(value["results"][1]["result"].dump().find("decline"), std::string::npos) << value["results"][1].dump();

  auto none = report(tovan({"mcp-probe", everything, "--script", "-"}, {}, "{}"));
  EXPECT_EQ(none.dump(), R"({"results":[]})");
}

TEST_F(McpProbeCommand, FailuresPrintNothingOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error_start;
  };
  // The cases fail at different stages: decoding the script, opening its file, splitting a server
  // string that holds only an assignment, and a call the running server cannot serve.
  const Case cases[] = {
      {{"mcp-probe", everything, "--script", "-"}, R"({"steps":[{"action":"nope"}]})", "Error: "},
      {{"mcp-probe", everything, "--script", "/no/such/script.json"}, "", "Error: "},
      {{"mcp-probe", "FOO=bar"}, "", "Error: No command provided in extension string\n"},
      {{"mcp-probe", everything, "--script", "-"}, R"({"steps":[{"action":"callTool","name":"no-such-tool"}]})",
       "Error: "},
  };
  for (const auto& c : cases) {
    auto out = tovan(c.args, {}, c.input);
    EXPECT_EQ(out.status.code, 1) << c.input << out.stdout_text;
    EXPECT_EQ(out.stdout_text, "");
    // `rfind` with position 0 can match only at the start, so this is a prefix test. Cases that
    // give just "Error: " leave the rest of the message open.
    EXPECT_EQ(out.stderr_text.rfind(c.error_start, 0), 0u) << out.stderr_text;
  }
}

// Standard error without the notice a handshake slower than 3 s prints first (a loaded
// machine starts Node slowly).
std::string without_handshake_notice(std::string text) {
  const std::string notice = "Waiting for the MCP server to answer the handshake (its response to the opening request)...\n";
  // Only a notice at the very start is cut, and only once; any other text comes back unchanged, so
  // the exact comparisons below still see it.
  if (text.starts_with(notice)) text.erase(0, notice.size());
  return text;
}

// The server's failure reaches the user with its kind and fields, as the client got it.
TEST_F(McpProbeCommand, AFailedPromptListingNamesTheServersError) {
  auto out = tovan({"mcp-probe", "node " TOVAN_SOURCE_DIR "/cli/tests/commands/fixtures/failing_prompts_server.mjs "
                                 TOVAN_SOURCE_DIR "/tests/peers"});
  EXPECT_EQ(out.status.code, 1);
  // The default script lists tools before prompts, so one step had already succeeded here; its
  // result is not printed when a later step fails.
  EXPECT_EQ(out.stdout_text, "");
  // The raw strings use the delimiter `x` because the message itself contains `)"`, which would
  // end a plain raw string. The line break is a separate ordinary literal, since raw strings do
  // not process escapes.
  EXPECT_EQ(without_handshake_notice(out.stderr_text),
            R"x(Error: {"code":-32603,"message":"Unable to list prompts for probe, Mcp(ErrorObject { code: -32603, )x"
            R"x(message: \"no prompts today\", data: None })"})x" "\n");
}

TEST_F(McpProbeCommand, AFailedToolListingNamesTheServersError) {
  auto out = tovan({"mcp-probe", "node " TOVAN_SOURCE_DIR "/cli/tests/commands/fixtures/failing_tools_server.mjs "
                                 TOVAN_SOURCE_DIR "/tests/peers"});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_EQ(without_handshake_notice(out.stderr_text),
            R"x(Error: {"code":-32603,"message":"Unable to list tools for probe, Mcp(ErrorObject { code: -32603, )x"
            R"x(message: \"no tools today\", data: None })"})x" "\n");
}

// A server command that leaves a mark when it starts, so a refusal can show that nothing
// was started.
class McpProbeScriptCommand : public McpProbeCommand {
protected:
  void SetUp() override {
    // A fatal failure in the base method returns only from that method; the lines below still run,
    // but the test body does not.
    McpProbeCommand::SetUp();
    server_ = root() / "probe-server.sh";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is run. The mark is made before `exec`, which then replaces the shell with Node on the
    // same standard streams.
    std::ofstream(server_) << "#!/bin/sh\ntouch \"" << started().string() << "\"\nexec " << everything << "\n";
    std::filesystem::permissions(server_, std::filesystem::perms::owner_all);
  }
  std::filesystem::path started() const { return root() / "server-started"; }
  std::filesystem::path server_;
};

TEST_F(McpProbeScriptCommand, ScriptsThatDoNotDecodeAreRefusedBeforeAServerStarts) {
  struct Case {
    const char* script;
    const char* error;
  };
  // Columns count from 1 and point at the last character read when the error was found. In
  // `{"steps":null}` the null fills columns 10 to 13, hence 13; in `{"steps":[],"steps":[]}` the
  // second key ends at column 19, before its value is read.
  const Case cases[] = {
      {R"({"steps":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"oauth":null})", "invalid type: null, expected struct OAuthFlowConfig at line 1 column 13"},
      {R"({"oauth":{"clientId":1}})", "invalid type: integer `1`, expected a string at line 1 column 22"},
      {"[]", "invalid length 1, expected struct McpProbeScript with 4 elements at line 1 column 2"},
      {R"([[],null,{}])", "invalid length 3, expected struct McpProbeScript with 4 elements at line 1 column 12"},
      {R"("steps")", "invalid type: string \"steps\", expected struct McpProbeScript at line 1 column 7"},
      {R"({"steps":["listTools"]})",
       "invalid type: string \"listTools\", expected internally tagged enum McpProbeStep at line 1 column 21"},
      {R"({"steps":[{"name":"x"}]})", "missing field `action` at line 1 column 22"},
      {R"({"steps":[{"action":"ListTools"}]})",
       "unknown variant `ListTools`, expected one of `listTools`, `listPrompts`, `listResources`, `callTool` at line "
       "1 column 31"},
      {R"({"steps":[{"action":"readResource","uri":"x"}]})",
       "unknown variant `readResource`, expected one of `listTools`, `listPrompts`, `listResources`, `callTool` at "
       "line 1 column 34"},
      {R"({"steps":[{"action":"callTool"}]})", "missing field `name` at line 1 column 31"},
      {R"({"steps":[{"action":"callTool","name":"x","arguments":[]}]})",
       "invalid type: sequence, expected a map at line 1 column 55"},
      {R"({"steps":[["callTool"]]})",
       "invalid length 0, expected struct variant McpProbeStep::CallTool with 2 elements at line 1 column 22"},
      {R"({"elicitation":{"action":"accept"}})", "missing field `content` at line 1 column 34"},
      {R"({"elicitation":"decline"})",
       "invalid type: string \"decline\", expected internally tagged enum McpProbeElicitation at line 1 column 24"},
      {R"({"steps":[],"steps":[]})", "duplicate field `steps` at line 1 column 19"},
      {R"({} x)", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto out = tovan({"mcp-probe", server_.string(), "--script", "-"}, {}, c.script);
    EXPECT_EQ(out.status.code, 1) << c.script;
    EXPECT_EQ(out.stdout_text, "") << c.script;
    EXPECT_EQ(out.stderr_text, std::string("Error: ") + c.error + "\n") << c.script;
    // Nothing removes the mark between cases, so a case that starts the server makes the later
    // ones fail here too; the first script reported is the one to look at.
    EXPECT_FALSE(std::filesystem::exists(started())) << c.script;
  }
}

TEST_F(McpProbeScriptCommand, TheArrayFormAndNullAnswersRun) {
  // The array form gives the four members by position. The third is `{}` because a null `oauth` is
  // refused, while the second and fourth may be null. A step may be an array as well, with its
  // action first.
  auto array = report(tovan({"mcp-probe", server_.string(), "--script", "-"}, {},
                            R"([[{"action":"listTools"},["listPrompts"]], null, {}, null])"));
  ASSERT_EQ(array["results"].size(), 2u) << array.dump();
  EXPECT_EQ(array["results"][0]["action"], "listTools");
  EXPECT_FALSE(array["results"][0]["result"]["tools"].empty());
  EXPECT_EQ(array["results"][1]["action"], "listPrompts");
  // The mark does appear on a normal run, which gives its absence in the refusal test a meaning.
  EXPECT_TRUE(std::filesystem::exists(started()));

  // Null stands for "not given" in these two members, unlike `steps` and `oauth`, where the
  // refusal test expects an error.
  auto nulls = report(tovan({"mcp-probe", server_.string(), "--script", "-"}, {},
                            R"({"elicitation":null,"protocolVersion":null,"steps":[]})"));
  EXPECT_EQ(nulls.dump(), R"({"results":[]})");
}

}  // namespace
}  // namespace tovan::cli::testing
