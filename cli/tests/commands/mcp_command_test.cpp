// `tovan mcp <server>`: the built-in servers on standard input and output, driven by
// the program's own MCP client (`tovan mcp-probe`) and by raw lines for what no client
// sends; and the memory server started in-process as a `builtin` extension of a run.
#include <fstream>
#include <sstream>

#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tool_call_reply.hpp"
#include "tovan/base/json.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"
#include "../test_files.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Drives the built-in MCP servers in three ways and checks both their answers and the files they
// leave. `probe` runs the program's own client with a scripted list of steps, and `results`
// unpacks its report, one entry for each step in order. Raw JSON lines on standard input cover
// protocol cases outside that client. `InProcessMemory` enables the memory server through the
// configuration and lets a scripted model call its tools during a run. Local memories end up under
// the root's .tovan folder and global ones under the XDG configuration folder set in `env`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

class McpCommand : public ProgramTest {
protected:
  // Both variables point into the test's root, so global memories are written there and not in the
  // account of whoever runs the tests.
  std::map<std::string, std::string> env() {
    return {{"XDG_CONFIG_HOME", (root() / "xdg").string()}, {"HOME", (root() / "home").string()}};
  }
  // `tovan mcp-probe` on `tovan mcp <server>` with a script; the report, or the failure.
  os::ProcessOutput probe(const std::string& server, const Json& steps) {
    const Json script{{"steps", steps}};
    // The client gets the server's whole command line as one argument and, for "-", reads the
    // script from its standard input.
    return tovan({"mcp-probe", tovan::program_under_test::path() + " mcp " + server, "--script", "-"}, env(), script.dump());
  }
  Json results(const os::ProcessOutput& out) {
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    // With `false` as the last argument a parse error gives a discarded value instead of an
    // exception. The caller then receives null, whose size is 0, and its size check fails cleanly.
    auto value = Json::parse(out.stdout_text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << out.stdout_text;
    return value.is_discarded() ? Json() : value["results"];
  }
  static Json call(const std::string& name, Json arguments) {
    return Json{{"action", "callTool"}, {"name", name}, {"arguments", std::move(arguments)}};
  }
  // Reads the first content part only, and throws if the result has no text there.
  static std::string text_of(const Json& result) { return result["result"]["content"][0]["text"].get<std::string>(); }
};

// The server argument ignores letter case and spaces, nothing else.
TEST_F(McpCommand, ServerNamesAreReadLeniently) {
  // No input is given, so an accepted name shows itself by the server starting and finding its
  // input closed: exit code 1. A name that is refused gives exit code 2 below.
  for (const char* name : {"TUTORIAL", " Tutorial ", "tuto rial"}) {
    auto out = tovan({"mcp", name}, env());
    EXPECT_EQ(out.status.code, 1) << name;
    EXPECT_EQ(out.stderr_text, "Error: connection closed: initialize request\n") << name;
  }
  auto spaced = tovan({"mcp", "Computer Controller"}, env());
  EXPECT_EQ(spaced.stderr_text, "Error: connection closed: initialize request\n");
  // A hyphen and a tab are kept, so neither name matches a server, and nothing is left to match in
  // the empty one.
  for (const char* name : {"computer-controller", "\tmemory", ""}) {
    auto out = tovan({"mcp", name});
    EXPECT_EQ(out.status.code, 2) << name;
    EXPECT_NE(out.stderr_text.find("Invalid command: " + std::string(name) + "\n"), std::string::npos) << out.stderr_text;
  }
}

TEST_F(McpCommand, MemoryToolsStoreFindAndRemoveThroughTheProjectClient) {
  // One server process serves all the steps, so later ones see what earlier ones stored. The two
  // entries in "prefs" differ in having tags, and the entry in "me" is global.
  const Json r = results(probe(
      "memory",
      Json::array({Json{{"action", "listTools"}},
                   call("remember_memory", {{"category", "prefs"}, {"data", "likes dark mode"}, {"tags", {"pref", "ui"}}, {"is_global", false}}),
                   call("remember_memory", {{"category", "prefs"}, {"data", "uses \"tabs\"\tand\\vim"}, {"is_global", false}}),
                   call("remember_memory", {{"category", "me"}, {"data", "drinks tea"}, {"is_global", true}}),
                   call("retrieve_memories", {{"category", "prefs"}, {"is_global", false}}),
                   call("retrieve_memories", {{"category", "*"}, {"is_global", true}, {"extra", 1}}),
                   call("remove_specific_memory", {{"category", "prefs"}, {"memory_content", "dark"}, {"is_global", false}}),
                   call("retrieve_memories", {{"category", "prefs"}}),
                   call("remember_memory", {{"category", "prefs"}, {"data", "x"}, {"tags", nullptr}, {"is_global", false}}),
                   call("remove_memory_category", {{"category", "nothing"}, {"is_global", false}}),
                   call("retrieve_memories", {{"category", "absent"}, {"is_global", false}})})));
  // The tool list is r[0], so the calls start at r[1].
  ASSERT_EQ(r.size(), 11u);
  std::vector<std::string> names;
  for (const auto& tool : r[0]["result"]["tools"]) names.push_back(tool["name"]);
  // The tools come in alphabetical order, and the indexes 0 and 3 used below depend on it.
  EXPECT_EQ(names, (std::vector<std::string>{"remember_memory", "remove_memory_category", "remove_specific_memory",
                                             "retrieve_memories"}));
  const Json& remember = r[0]["result"]["tools"][0];
  EXPECT_EQ(remember["description"], "Stores a memory with optional tags in a specified category");
  // The whole schema is compared, so a changed description fails too. `tags` has a default and is
  // not required, while `is_global` is.
  EXPECT_EQ(remember["inputSchema"], Json::parse(R"({"$schema":"https://json-schema.org/draft/2020-12/schema",
      "title":"RememberMemoryParams","description":"Parameters for the remember_memory tool","type":"object",
      "properties":{"category":{"type":"string","description":"The category to store the memory in"},
        "data":{"type":"string","description":"The data to remember"},
        "tags":{"type":"array","description":"Optional tags for the memory","items":{"type":"string"},"default":[]},
        "is_global":{"type":"boolean","description":"Whether to store globally or locally"}},
      "required":["category","data","is_global"]})"));
  EXPECT_EQ(r[0]["result"]["tools"][3]["inputSchema"]["properties"]["category"]["description"],
            "The category to retrieve memories from (use \"*\" for all)");

  EXPECT_EQ(text_of(r[1]), "Stored memory in category: prefs");
  EXPECT_EQ(text_of(r[3]), "Stored memory in category: me");
  // Entries are grouped by their tags, joined with a blank, and those with none go under
  // "untagged". In this raw string the backslashes are real characters: the answer escapes the
  // quotes, the tab and the backslash of the stored text.
  EXPECT_EQ(text_of(r[4]), R"(Retrieved memories: {"pref ui": ["likes dark mode"], "untagged": ["uses \"tabs\"\tand\\vim"]})");
  // "*" gathers every global category, and the local "prefs" is not among them. The unknown
  // argument `extra` is ignored.
  EXPECT_EQ(text_of(r[5]), R"(Retrieved memories: {"me": ["drinks tea"]})");
  // A part of the text is enough to select an entry: "dark" removes "likes dark mode".
  EXPECT_EQ(text_of(r[6]), "Removed specific memory from category: prefs");
  EXPECT_EQ(text_of(r[7]), "failed to deserialize parameters: missing field `is_global`");
  // Unreadable parameters come back as an ordinary tool result marked as an error, so the probe
  // still ends with 0 and the steps after it run.
  EXPECT_EQ(r[7]["result"]["isError"], true);
  // An explicit null is refused, although leaving `tags` out is allowed.
  EXPECT_EQ(text_of(r[8]), "failed to deserialize parameters: invalid type: null, expected a sequence");
  // Removing a category that does not exist succeeds, just as retrieving one gives an empty set.
  EXPECT_EQ(text_of(r[9]), "Cleared memories in category: nothing");
  EXPECT_EQ(text_of(r[10]), "Retrieved memories: {}");

  // The client names the working folder, so local memories live under it.
  EXPECT_EQ(read_file(root() / ".tovan/memory/prefs.txt"), "uses \"tabs\"\tand\\vim\n\n");
  // The stored text is unescaped and a blank line ends each entry.
  EXPECT_EQ(read_file(root() / "xdg/tovan/memory/me.txt"), "drinks tea\n\n");
  EXPECT_EQ(read_file(root() / ".tovan/memory/prefs.txt").find("dark"), std::string::npos);

  // This is a new server process, so it works on what the first one left on disk.
  const Json cleared = results(probe("memory", Json::array({call("remove_memory_category", {{"category", "*"}, {"is_global", false}})})));
  EXPECT_EQ(text_of(cleared[0]), "Cleared all memory local categories");
  EXPECT_FALSE(fs::exists(root() / ".tovan/memory"));
  // Clearing everything removes the memory folder but keeps its parent, which may hold other
  // things.
  EXPECT_TRUE(fs::exists(root() / ".tovan"));
}

TEST_F(McpCommand, RefusedMemoryInputIsAnErrorAndTouchesNothing) {
  struct Case {
    Json step;
    std::string error;
  };
  // "*" stands for all categories when retrieving or clearing, but it cannot name the one to write
  // to or to remove an entry from. "../up" would lead out of the memory folder.
  const Case cases[] = {
      {call("remember_memory", {{"category", "*"}, {"data", "d"}, {"is_global", false}}),
       "memory category must be a single filename component"},
      {call("remember_memory", {{"category", "../up"}, {"data", "d"}, {"is_global", false}}),
       "memory category must be a single filename component"},
      {call("remove_specific_memory", {{"category", "*"}, {"memory_content", ""}, {"is_global", true}}),
       "memory category must be a single filename component"},
      {call("remember_memory", {{"category", "ok"}, {"data", ""}, {"is_global", false}}),
       "Data must not be empty when remembering a memory"},
  };
  for (const auto& c : cases) {
    // A refusal ends the probe with status 1, unlike the parameter errors above that return as
    // results, so each case gets a run of its own.
    auto out = probe("memory", Json::array({c.step}));
    EXPECT_EQ(out.status.code, 1) << c.step.dump();
    EXPECT_NE(out.stderr_text.find(c.error), std::string::npos) << out.stderr_text;
  }
  // Not even the folders appear, so input is checked before anything is created.
  EXPECT_FALSE(fs::exists(root() / ".tovan"));
  EXPECT_FALSE(fs::exists(root() / "xdg"));
  EXPECT_FALSE(fs::exists(root() / "up.txt"));
}

TEST_F(McpCommand, TutorialServerListsAndLoadsItsTutorials) {
  const Json r = results(probe("tutorial", Json::array({Json{{"action", "listTools"}},
                                                        call("load_tutorial", {{"name", "first-game"}}),
                                                        call("load_tutorial", Json::object())})));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["result"]["tools"], Json::parse(R"([{"name":"load_tutorial",
      "description":"Load a specific tutorial by name. The tutorial will be returned as markdown content that provides step by step instructions.",
      "inputSchema":{"$schema":"https://json-schema.org/draft/2020-12/schema","title":"LoadTutorialParams",
        "description":"Parameters for the load_tutorial tool","type":"object",
        "properties":{"name":{"type":"string","description":"Name of the tutorial to load, e.g. 'getting-started' or 'developer-mcp'"}},
        "required":["name"]}}])"));
  // The answer must equal the tutorial in the source tree byte for byte, so editing the tutorial
  // needs no change here.
  EXPECT_EQ(text_of(r[1]), read_file(fs::path(TOVAN_SOURCE_DIR) / "extensions/mcp_tutorial/tutorials/first-game.md"));
  EXPECT_EQ(r[1]["result"]["content"][0]["annotations"], Json::parse(R"({"audience":["assistant"]})"));
  EXPECT_EQ(text_of(r[2]), "failed to deserialize parameters: missing field `name`");

  // Tutorial names are matched with their letter case, unlike the server names: "first-game" loads
  // and "First-Game" does not.
  auto missing = probe("tutorial", Json::array({call("load_tutorial", {{"name", "First-Game"}})}));
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_NE(missing.stderr_text.find("Could not locate tutorial 'First-Game'"), std::string::npos) << missing.stderr_text;
}

// The member alone, without outer braces, so that it can be spliced into the `params` of any
// request below.
constexpr const char* v2_meta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

TEST_F(McpCommand, RawLinesCoverWhatNoClientSends) {
  // Thirteen lines go in and eleven answers come out: the line that is not JSON and the
  // notification get none. The ids run from 1 in order, so lines[n] answers id n + 1.
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n" +
                            R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{)" + v2_meta + "}}\n" +
                            "not json at all\n" +
                            R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2026-07-28","capabilities":{},"clientInfo":{"name":"raw","version":"0"}}})" + "\n" +
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
                            R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{)" + v2_meta + "}}\n" +
                            R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2027-01-01"}}})" + "\n" +
                            R"({"jsonrpc":"2.0","id":6,"method":"server/discover"})" + "\n" +
                            R"({"jsonrpc":"2.0","id":7,"method":"server/discover","params":{)" + v2_meta + "}}\n" +
                            R"({"jsonrpc":"2.0","id":8,"method":"ping","params":{)" + v2_meta + "}}\n" +
                            R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"retrieve_memories","arguments":{"category":"x","is_global":false},)" + v2_meta + "}}\n" +
                            R"({"jsonrpc":"2.0","id":10,"method":"resources/read","params":{"uri":"x"}})" + "\n" +
                            R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"REMEMBER_MEMORY"}})" + "\n";
  auto out = tovan({"mcp", "memory"}, env(), input);
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  auto lines = lines_of(out.stdout_text);
  ASSERT_EQ(lines.size(), 11u) << out.stdout_text;
  // Pings are answered before the session is initialized, with or without the version metadata.
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  auto init = Json::parse(lines[2]);
  // The client asks for 2026-07-28 and is offered 2025-11-25. The newer version is not agreed on
  // by `initialize`; a request chooses it through its own `_meta`.
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(init["result"]["serverInfo"], Json::parse(R"({"name":"tovan-memory","version":"1.51.0"})"));
  EXPECT_EQ(init["result"]["capabilities"], Json::parse(R"({"tools":{}})"));
  // Pins the text by its length in bytes, without repeating it here.
  EXPECT_EQ(init["result"]["instructions"].get<std::string>().size(), 876u);
  // Sent with the newer metadata, so the result carries the caching fields and a result type as
  // well.
  auto tools = Json::parse(lines[3])["result"];
  EXPECT_EQ(tools["ttlMs"], 0);
  EXPECT_EQ(tools["cacheScope"], "public");
  EXPECT_EQ(tools["resultType"], "complete");
  // That request also lacks the client capabilities, yet the version is what it is refused for: an
  // unknown version is reported before missing fields.
  EXPECT_EQ(Json::parse(lines[4])["error"],
            Json::parse(R"({"code":-32022,"message":"Unsupported protocol version","data":{"requested":"2027-01-01",
                "supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}})"));
  // Without any `_meta`, the error lists both required fields.
  EXPECT_EQ(Json::parse(lines[5])["error"],
            Json::parse(R"({"code":-32602,"message":"request _meta is missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, io.modelcontextprotocol/clientCapabilities"})"));
  auto discover = Json::parse(lines[6])["result"];
  EXPECT_EQ(discover["ttlMs"], 0);
  // The answer to discovery is private, while the tool list above is public.
  EXPECT_EQ(discover["cacheScope"], "private");
  EXPECT_EQ(discover["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "tovan-memory");
  EXPECT_EQ(discover["supportedVersions"].size(), 5u);
  // The same request as id 2, but after initialization: in the newer version `ping` is an unknown
  // method.
  EXPECT_EQ(Json::parse(lines[7])["error"], Json::parse(R"({"code":-32601,"message":"ping"})"));
  EXPECT_EQ(Json::parse(lines[8])["result"]["resultType"], "complete");
  // For an unknown method the message is just the method's name.
  EXPECT_EQ(Json::parse(lines[9])["error"], Json::parse(R"({"code":-32601,"message":"resources/read"})"));
  // Tool names are matched exactly, and the name is checked before the missing arguments.
  EXPECT_EQ(Json::parse(lines[10])["error"], Json::parse(R"({"code":-32602,"message":"tool not found"})"));
}

TEST_F(McpCommand, AFailedOpeningEndsTheCommandWithStatusOne) {
  struct Case {
    std::string server, input, error;
    // The number of lines expected on standard output. A request is answered even when it ends the
    // opening, whereas junk, a notification and closed input get nothing.
    std::size_t answers;
  };
  const Case cases[] = {
      {"tutorial", "", "Error: connection closed: initialize request", 0},
      {"tutorial", "junk\n", "Error: connection closed: initialize request", 0},
      {"memory", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n",
       R"(Error: expect initialized request, but received: {"jsonrpc":"2.0","id":1,"method":"tools/list"})", 1},
      {"memory", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n",
       "Error: expect initialized request, but received: ", 0},
      {"memory", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n", "Error: initialize failed: ", 1},
  };
  for (const auto& c : cases) {
    auto out = tovan({"mcp", c.server}, env(), c.input);
    EXPECT_EQ(out.status.code, 1) << c.input;
    // Compares the beginning only, since some messages go on with details that are not fixed here.
    EXPECT_EQ(out.stderr_text.rfind(c.error, 0), 0u) << out.stderr_text;
    EXPECT_EQ(lines_of(out.stdout_text).size(), c.answers) << out.stdout_text;
  }
  // The log of the command is named after its server and holds the detailed failure.
  std::string logged;
  // Joins the logs of all the memory cases, so it is enough that one of them holds the detailed
  // failure.
  for (const auto& entry : fs::recursive_directory_iterator(root() / "state" / "logs")) {
    if (entry.is_regular_file() && entry.path().filename().string().find("mcp-memory") != std::string::npos) {
      logged += read_file(entry.path());
    }
  }
  EXPECT_NE(logged.find("serving error: ExpectedInitRequest"), std::string::npos) << logged;
}

// A headless run whose configuration enables the memory server as a `builtin`
// extension, so it starts inside the program over the in-memory pipes.
class InProcessMemory : public McpCommand {
protected:
  // The configuration has to exist before the first run, because the program reads it when it
  // starts. Every run of a test shares it.
  InProcessMemory() {
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  memory: {enabled: true, type: builtin, name: memory, timeout: 60}\n";
  }

  // Runs one headless turn in which the model answers with `replies`, then "done"; the
  // bodies of the completion requests.
  std::vector<std::string> run(std::vector<loopback::Reply> replies) {
    // The id is fetched before the exchange with the scripted model begins, and then ties the
    // `term run` below to that session.
    const std::string id = term_session_id(env());
    return completions_during(std::move(replies), [&](const std::string& url) {
      // `openai_env` points the provider at the loopback server and keeps the folders of `env`, so
      // both kinds of memory stay under the root.
      auto e = openai_env(url, env());
      e["AGENT_SESSION_ID"] = id;
      auto ran = tovan({"term", "run", "remember things"}, e);
      EXPECT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
    });
  }
};

TEST_F(InProcessMemory, ARunRemembersRetrievesAndTheNextRunSeesGlobalMemories) {
  // The model sees each tool under the extension's name, two underscores and the tool's own name.
  auto first = run({tool_call("memory__remember_memory",
                              Json{{"category", "prefs"}, {"data", "likes tea"}, {"tags", {"food"}}, {"is_global", false}},
                              "call_1"),
                    tool_call("memory__retrieve_memories", Json{{"category", "prefs"}, {"is_global", false}}, "call_2"),
                    tool_call("memory__remember_memory",
                              Json{{"category", "editor"}, {"data", "uses vim"}, {"is_global", true}}, "call_3")});
  // Three tool calls and the closing answer need four requests. Each request carries the result of
  // the call before it, so first[1] holds the answer to call_1.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_NE(first[0].find("memory__remember_memory"), std::string::npos);
  EXPECT_NE(first[1].find("Stored memory in category: prefs"), std::string::npos) << first[1];
  // The result is a string inside the JSON body, so its quotes appear with backslashes, which the
  // raw string spells out.
  EXPECT_NE(first[2].find(R"(Retrieved memories: {\"food\": [\"likes tea\"]})"), std::string::npos) << first[2];
  // Tags are written as a "# " line above the entry; the entry without tags below has no such
  // line.
  EXPECT_EQ(read_file(root() / ".tovan/memory/prefs.txt"), "# food\nlikes tea\n\n");
  EXPECT_EQ(read_file(root() / "xdg/tovan/memory/editor.txt"), "uses vim\n\n");
  // The server was built before the global memory existed.
  EXPECT_EQ(first[0].find("Global Memories:"), std::string::npos);

  // With no scripted replies the model says "done" at once, which makes a single request.
  auto second = run({});
  ASSERT_EQ(second.size(), 1u);
  // A server started now finds the global memory on disk and the model is told of it before any
  // tool call. The \n here is the escaped form in the JSON body, not a line break.
  EXPECT_NE(second[0].find(R"(Global Memories:\n\nCategory: editor\n- uses vim\n)"), std::string::npos) << second[0];
}

}  // namespace
}  // namespace tovan::cli::testing
