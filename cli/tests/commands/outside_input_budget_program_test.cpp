// Outside files and prompts through the built program: a YAML file of nested aliases in
// the working folder, as a recipe and as the configuration; a prompt without end, one
// over the limit, one that is not UTF-8 and a folder given as the prompt file; peers over
// standard input and output that never end a line.
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "../peer_paths.hpp"
#include "openai_chunks.hpp"
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Ten levels, each a list of nine aliases of the level before: a few hundred bytes that
// expand to 9^10 texts without a budget.
std::string alias_bomb() {
  std::string text = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 10; ++i) {
    text += fmt::format("l{}: &l{} [", i, i);
    for (int j = 0; j < 9; ++j) text += fmt::format("{}*l{}", j ? ", " : "", i - 1);
    text += "]\n";
  }
  return text;
}

// What a recipe needs to be read as one, then the aliases.
std::string recipe_bomb() { return "title: T\ndescription: D\ninstructions: I\n" + alias_bomb(); }

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A shell line that caps the program's memory, so that an expansion without bound fails
// the test rather than the machine. A sanitized program maps far more address space than
// it uses, so there the sanitizer's own resident limit stands in for `ulimit -v`.

std::string memory_cap(int mib) {
  if (kSanitizedBuild) return fmt::format("export ASAN_OPTIONS=\"${{ASAN_OPTIONS:-}}:hard_rss_limit_mb={}\"", mib);
  return fmt::format("ulimit -v {}", mib * 1024);
}

class OutsideInputProgram : public ProgramTest {
protected:
  OutsideInputProgram() { server.handle(chat_handler(text_answer("All fine."))); }

  std::map<std::string, std::string> env() { return openai_env(server.url(), {{"NO_COLOR", "1"}}); }

  std::size_t completions() {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target.find("/chat/completions") != std::string::npos;
    return n;
  }

  loopback::Server server;
};

TEST_F(OutsideInputProgram, AliasFilesInTheWorkingFolderCostTheTurnNothing) {
  // One that is no recipe by its shape, one that would be read as one, and one in the
  // folder of the project's own recipes.
  write_file(root() / "aliases.yaml", alias_bomb());
  write_file(root() / "bomb.yaml", recipe_bomb());
  write_file(root() / ".tovan" / "recipes" / "nested.yaml", recipe_bomb());
  auto r = tovan_after(memory_cap(1536), {"run", "-t", "say hi"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text, "All fine.")) << r.stdout_text;
  EXPECT_FALSE(contains(r.stdout_text + r.stderr_text, "alias")) << r.stdout_text << r.stderr_text;
  EXPECT_EQ(completions(), 1u);
}

TEST_F(OutsideInputProgram, AnAliasFileAsRecipeOrConfigurationIsRefusedByName) {
  write_file(root() / "bomb.yaml", recipe_bomb());
  const std::string why = "aliases expand the document past the limit of 8388608 bytes";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"recipe", "validate", "bomb.yaml"},
                                               std::vector<std::string>{"run", "--recipe", "bomb.yaml"}}) {
    auto r = tovan_after(memory_cap(1536), args, env());
    // The file is the one the command names.
    EXPECT_EQ(r.status.code, 1) << args[1] << "\n" << r.stderr_text;
    EXPECT_TRUE(contains(r.stderr_text, why)) << args[1] << "\n" << r.stderr_text;
  }

  const fs::path config = root() / "config" / "config.yaml";
  write_file(config, "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n" + alias_bomb());
  auto e = env();
  e.erase("TOVAN_PROVIDER");
  e.erase("TOVAN_MODEL");
  auto r = tovan_after(memory_cap(1536), {"run", "-t", "say hi"}, e);
  EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text + r.stderr_text, "Failed to load config " + config.string() + ": "))
      << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text + r.stderr_text, why)) << r.stdout_text << r.stderr_text;
  EXPECT_EQ(completions(), 0u);
}

TEST_F(OutsideInputProgram, APromptThatCannotBeTakenIsRefusedWithItsCause) {
  write_file(root() / "latin1.md", "caf\xe9\n");
  fs::create_directories(root() / "notes");
  // Sparse: one byte over the limit costs the disk nothing.
  { std::ofstream(root() / "huge.md"); }
  fs::resize_file(root() / "huge.md", 128u * 1024 * 1024 + 1);
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string limit = "it is larger than the limit of 134217728 bytes for a prompt\n";
  const Case cases[] = {
      {"latin1.md", "Error: Failed to read instruction file latin1.md: it is not valid UTF-8 text\n"},
      {"notes", "Error: Failed to read instruction file notes: it is a folder, not a file\n"},
      {"huge.md", "Error: Failed to read instruction file huge.md: " + limit},
      {"/dev/zero", "Error: Failed to read instruction file /dev/zero: " + limit},
  };
  for (const auto& c : cases) {
    auto r = tovan_after(memory_cap(1536), {"run", "-i", c.path}, env());
    EXPECT_EQ(r.status.code, 1) << c.path;
    EXPECT_EQ(r.stderr_text, c.error) << c.path;
    EXPECT_EQ(r.stdout_text, "") << c.path;
  }
  auto piped = tovan_after(memory_cap(1536) + "; exec < /dev/zero", {"run", "-i", "-"}, env());
  EXPECT_EQ(piped.status.code, 1);
  EXPECT_EQ(piped.stderr_text, "Error: Failed to read from stdin: " + limit);

  // A recipe's file parameter is read into the prompt under the same limit.
  write_file(root() / "endless.yaml",
             "title: T\ndescription: D\nprompt: \"{{ notes }}\"\nparameters:\n- key: notes\n  input_type: file\n"
             "  requirement: required\n  description: notes\n");
  auto endless =
      tovan_after(memory_cap(1536), {"run", "--recipe", "endless.yaml", "--params", "notes=/dev/zero"}, env());
  EXPECT_EQ(endless.status.code, 1) << endless.stderr_text;
  EXPECT_TRUE(contains(endless.stderr_text, "Error: Failed to read parameter file /dev/zero: " + limit))
      << endless.stderr_text;
  EXPECT_EQ(completions(), 0u);
}

// Compaction shortens the history, never the new message: one whose own estimate passes
// the model's context limit is refused before the turn, on either engine and in every
// output form. Like a run without a provider it makes no session and says why on standard
// error once; a machine format carries the refusal as the run's answer, and a resumed
// session's next turn does not see the message.
TEST_F(OutsideInputProgram, APromptOverTheContextLimitIsRefusedBeforeTheTurn) {
  // 300 words of one token each: 1,500 bytes, some 300 tokens.
  std::string words;
  for (int i = 0; i < 300; ++i) words += "word ";
  write_file(root() / "long.md", words);
  const std::regex refusal(
      "Failed to send the message: it is about [0-9]+ tokens, more than the context limit of 200 tokens of gpt-4o\\. "
      "Shorten it or choose a model with a larger context window");
  auto count = [&](const std::string& text) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), refusal), std::sregex_iterator());
  };
  auto sessions = [&] { return tovan({"session", "list", "--format", "json"}).stdout_text; };
  ASSERT_EQ(tovan({"run", "-n", "kept", "-t", "hello"}, env()).status.code, 0);
  const std::string listed = sessions();
  for (const std::string engine : {"false", "true"}) {
    for (const std::string format : {"text", "json", "stream-json"}) {
      for (const bool resume : {false, true}) {
        SCOPED_TRACE(engine + " " + format + (resume ? " resumed" : " new"));
        auto e = env();
        e["TOVAN_CONTEXT_LIMIT"] = "200";
        e["TOVAN_STATE_MACHINE"] = engine;
        std::vector<std::string> args{"run", "-n", resume ? "kept" : "fresh", "--output-format", format, "-i", "long.md"};
        if (resume) args.push_back("--resume");
        const std::size_t asked = completions();
        auto r = tovan(args, e);
        EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
        EXPECT_EQ(count(r.stderr_text), 1) << r.stderr_text;
        EXPECT_EQ(completions(), asked);
        EXPECT_EQ(sessions(), listed);
        if (format == "text") {
          EXPECT_EQ(r.stdout_text, "");
        } else if (format == "json") {
          auto doc = json::parse(r.stdout_text);
          ASSERT_TRUE(doc) << r.stdout_text;
          EXPECT_EQ((*doc)["metadata"].value("status", ""), "error") << r.stdout_text;
          ASSERT_EQ((*doc)["messages"].size(), 1u) << r.stdout_text;
          const Json& answer = (*doc)["messages"][0];
          EXPECT_EQ(answer.value("role", ""), "assistant");
          EXPECT_EQ(answer["content"][0].value("type", ""), "error");
          EXPECT_EQ(count(answer["content"][0].value("message", "")), 1) << r.stdout_text;
        } else {
          auto event = json::parse(r.stdout_text);
          ASSERT_TRUE(event) << "one event alone: " << r.stdout_text;
          EXPECT_EQ(event->value("type", ""), "error");
          EXPECT_EQ(count(event->value("error", "")), 1) << r.stdout_text;
        }
      }
    }
  }

  // The same message fits a limit its size passes but its count does not (with no
  // compaction, which the system prompt alone would ask for).
  auto e = env();
  e["TOVAN_CONTEXT_LIMIT"] = "1000";
  e["TOVAN_AUTO_COMPACT_THRESHOLD"] = "0";
  auto next = tovan({"run", "-n", "kept", "--resume", "-i", "long.md"}, e);
  EXPECT_EQ(next.status.code, 0) << next.stdout_text << next.stderr_text;
  EXPECT_TRUE(contains(next.stdout_text, "All fine.")) << next.stdout_text;
  const auto bodies = completion_bodies(server);
  ASSERT_FALSE(bodies.empty());
  // One copy of the words: no refused message was stored.
  const auto first = bodies.back().find("word word");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(bodies.back().find("word word", first + words.size()), std::string::npos) << bodies.back();
}

// An MCP server that answers a call with a line without end costs the call, not the
// machine: the tool's result tells the model why, and the run ends normally within a
// memory cap that an unbounded line would break.
TEST_F(OutsideInputProgram, AnMcpServersEndlessLineFailsItsCall) {
  ASSERT_TRUE(fs::exists(kPeerNode)) << "the peers' Node is missing: run npm ci in tests/peers";
  server.handle(chat_handler([](const loopback::RecordedRequest&, int earlier) {
    return earlier == 0 ? tool_call("flood__flood", Json::object()) : text_answer("The tool broke.");
  }));
  const std::string flood = "flood:" + kPeerNode + " " + kPeers + "/mcp_endless_line_server.mjs";
  auto r = tovan_after(memory_cap(1536), {"run", "--no-session", "-t", "call it", "--with-extension", flood},
                       openai_env(server.url(), {{"TOVAN_MODE", "auto"}, {"NO_COLOR", "1"}}));
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text, "The tool broke.")) << r.stdout_text;
  auto bodies = completion_bodies(server);
  ASSERT_EQ(bodies.size(), 2u) << r.stderr_text;
  std::string result;
  for (const auto& m : Json::parse(bodies[1])["messages"]) {
    if (m.value("role", "") == "tool") result += m["content"].dump();
  }
  EXPECT_TRUE(contains(result, "Transport closed: Failed to read from ")) << result;
  EXPECT_TRUE(contains(result, ": a line longer than 134217728 bytes")) << result;
}

// A client of `tovan acp` that starts well and then sends a line without end: the
// connection ends, and the program exits non-zero with the reason on standard error.
TEST_F(OutsideInputProgram, AnAcpClientsEndlessLineEndsTheConnection) {
  const std::string init =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})";
  const fs::path fifo = root() / "client";
  const std::string client = fmt::format(
      "mkfifo '{0}'; {{ printf '%s\\n' '{1}'; tr '\\0' x < /dev/zero; }} > '{0}' & exec < '{0}'",
      fifo.string(), init);
  auto r = tovan_after(memory_cap(1536) + "; " + client, {"acp"}, env());
  EXPECT_NE(r.status.code, 0) << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text, R"("id":1,"result":{)")) << r.stdout_text;
  EXPECT_TRUE(contains(r.stderr_text, "Error: Failed to read from stdio: a line longer than 134217728 bytes\n"))
      << r.stderr_text;
}

// A model whose event stream sends a line without end fails the turn with the cause,
// within the memory cap.
TEST_F(OutsideInputProgram, AModelsEndlessStreamLineFailsTheTurn) {
  loopback::Reply flood(200);
  flood.header("Content-Type", "text/event-stream").chunk(R"(data: {"choices":[{"delta":{"content":")");
  const std::string mebibyte(1U << 20U, 'x');
  for (int i = 0; i < 129; ++i) flood.chunk(mebibyte);
  server.handle(chat_handler(flood));
  auto r = tovan_after(memory_cap(1536), {"run", "--no-session", "-t", "say hi"},
                       openai_env(server.url(), {{"NO_COLOR", "1"}, {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}}));
  EXPECT_EQ(r.status.code, 1) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stderr_text, "a line of the stream is longer than 134217728 bytes")) << r.stderr_text;
}

// A model whose answer goes on in ordinary lines, each well within its bound, fails the
// turn once the stream passes its bound in all, within the memory cap.
TEST_F(OutsideInputProgram, AModelsEndlessAnswerFailsTheTurn) {
  loopback::Reply flood(200);
  flood.header("Content-Type", "text/event-stream");
  const std::string event = "data: " + text_reply(std::string(1U << 20U, 'x')) + "\n\n";
  for (int i = 0; i < 65; ++i) flood.chunk(event);
  server.handle(chat_handler(flood));
  auto r = tovan_after(memory_cap(1536), {"run", "--no-session", "-t", "say hi"},
                       openai_env(server.url(), {{"NO_COLOR", "1"}, {"TOVAN_PROVIDER_SKIP_BACKOFF", "true"}}));
  EXPECT_EQ(r.status.code, 1) << r.stderr_text;
  EXPECT_TRUE(contains(r.stderr_text, "the stream is longer than 67108864 bytes")) << r.stderr_text.substr(0, 4096);
}

// A hook that writes without end costs the hook, not the machine: its output stops at the
// bound, the hook fails with the cause in the log, and the turn is answered.
TEST_F(OutsideInputProgram, AHookThatWritesWithoutEndFailsAlone) {
  const fs::path hooks = root() / ".agents" / "plugins" / "flood" / "hooks" / "hooks.json";
  Json rules{{"UserPromptSubmit", Json::array({Json{{"hooks", Json::array({Json{{"command", "yes"}}})}}})}};
  write_file(hooks, Json{{"hooks", rules}}.dump());
  auto r = tovan_after(memory_cap(1536), {"run", "--no-session", "-t", "say hi"}, env());
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;
  EXPECT_TRUE(contains(r.stdout_text, "All fine.")) << r.stdout_text;
  EXPECT_TRUE(contains(log_text(), "output longer than 134217728 bytes")) << log_text();
}

}  // namespace
}  // namespace tovan::cli::testing
