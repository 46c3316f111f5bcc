// Slash commands typed into `tovan run`: answered by the agent itself on the ordinary
// reply path, the model asked only when a command stands for a prompt.
#include <filesystem>
#include <fstream>

#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "tovan/sqlite/connection.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

std::string everything_server() {
  return std::string(TOVAN_SOURCE_DIR) + "/tests/peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
}

class SlashCommandsProgram : public ProgramTest {
protected:
  SlashCommandsProgram() {
    server.handle([](const loopback::RecordedRequest& r) {
      if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
      return loopback::Reply::sse_data(
          {R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":"Sunny."},"finish_reason":null}]})",
           R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
           "[DONE]"});
    });
  }

  void with_extension(const std::string& name, const std::string& args) {
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\nextensions:\n  " << name << ": {enabled: true, type: stdio, "
        << "name: " << name << ", cmd: node, args: [" << args << "], timeout: 60}\n";
  }

  void with_everything_server() {
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\nextensions:\n  everything: {enabled: true, type: stdio, "
           "name: everything, cmd: node, args: ["
        << everything_server() << ", stdio], timeout: 60}\n";
  }

  os::ProcessOutput run(const std::string& text, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"run", "-t", text};
    args.insert(args.end(), more.begin(), more.end());
    return tovan(std::move(args),
                 openai_env(server.url(), {{"HOME", root().string()}, {"TMPDIR", root().string()}, {"NO_COLOR", "1"}}));
  }

  std::vector<std::string> completion_bodies() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) out.push_back(r.body);
    }
    return out;
  }

  loopback::Server server;
};

TEST_F(SlashCommandsProgram, BuiltInCommandsAnswerWithoutTheModel) {
  struct Case {
    std::string typed;
    std::string shown;
    bool failed = false;  // the answer says why the command could not run: the run fails
  };
  const Case cases[] = {
      {"/goal", "No goal set. Use `/goal <description>` to set one."},
      {"/goal clear", "Goal cleared. The agent will finish normally."},
      {"/grind", "No grind goal set. Use `/grind <description>` to set one."},
      {"/status", "**Session status**"},
      {"/clear", "Conversation cleared"},
      {"/skills", "**Installed skills ("},
      {"/prompts", "No prompts available."},
      {"/prompts a b", "Extension 'a' not found", true},
      {"/prompt", "Prompt name argument is required", true},
      {"/prompt nope", "Error getting prompt: Prompt 'nope' not found", true},
  };
  for (const auto& c : cases) {
    auto out = run(c.typed);
    EXPECT_EQ(out.status.code, c.failed ? 1 : 0) << c.typed << "\n" << out.stderr_text;
    // Without a terminal a failure is said on standard error alone.
    const std::string& said = c.failed ? out.stderr_text : out.stdout_text;
    EXPECT_NE(said.find(c.failed ? "Error: " + c.shown : c.shown), std::string::npos) << c.typed << "\n" << said;
    EXPECT_FALSE(out.stdout_text.starts_with(c.typed)) << "the typed command is not printed back: " << out.stdout_text;
  }
  EXPECT_TRUE(completion_bodies().empty());
}

// A command's confirmation and the model's answer are two messages of one reply: in a pipe
// too the confirmation's last line ends before the answer starts.
TEST_F(SlashCommandsProgram, AConfirmationEndsItsLineBeforeTheModelAnswers) {
  auto out = run("/goal Finish it");
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("> Finish it\nSunny."), std::string::npos) << out.stdout_text;
  EXPECT_EQ(out.stdout_text.find("Finish itSunny."), std::string::npos) << out.stdout_text;
}

// "/status" reads the stored counts of the session it is typed into, with the context
// limit of the model in use; the agent's approval mode is shown, and neither the command
// nor its answer reaches the model later.
TEST_F(SlashCommandsProgram, StatusShowsTheStoredCountsAgainstTheLimit) {
  auto first = tovan({"run", "-n", "s1", "-t", "hello"}, openai_env(server.url()));
  ASSERT_EQ(first.status.code, 0) << first.stderr_text;
  auto set_counts = [&](const std::string& current, const std::string& lifetime) {
    auto db = sqlite::Connection::open(root() / "data" / "sessions" / "sessions.db", {});
    ASSERT_TRUE(db) << db.error().message;
    auto done = (*db)->execute_batch("UPDATE sessions SET total_tokens = " + current +
                                     ", accumulated_total_tokens = " + lifetime);
    ASSERT_TRUE(done) << done.error().message;
  };
  auto status = [&](const std::string& limit, const std::string& typed = "  /status and more words ") {
    return tovan({"run", "-n", "s1", "--resume", "-t", typed},
                 openai_env(server.url(),
                            {{"TOVAN_MODE", "smart_approve"}, {"TOVAN_CONTEXT_LIMIT", limit}, {"NO_COLOR", "1"}}));
  };
  struct Case {
    std::string current, lifetime, limit;
    std::string lines;
  };
  const Case cases[] = {
      {"NULL", "NULL", "1000", "- Tokens (lifetime): 0\n- Context: 0 / 1000 tokens (0%)"},
      {"1", "7", "200", "- Tokens (lifetime): 7\n- Context: 1 / 200 tokens (1%)"},
      {"1", "7", "201", "- Tokens (lifetime): 7\n- Context: 1 / 201 tokens (0%)"},
      {"5000", "9000", "1000", "- Tokens (lifetime): 9000\n- Context: 5000 / 1000 tokens (100%)"},
      {"-5", "-3", "1000", "- Tokens (lifetime): 0\n- Context: 0 / 1000 tokens (0%)"},
  };
  const auto asked = completion_bodies().size();
  for (const auto& c : cases) {
    set_counts(c.current, c.lifetime);
    auto out = status(c.limit);
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    EXPECT_NE(out.stdout_text.find("**Session status**\n\n- Model: gpt-4o\n- Provider: openai\n- Mode: smart_approve\n" +
                                   c.lines),
              std::string::npos)
        << c.current << "/" << c.limit << "\n" << out.stdout_text;
  }
  // Unicode white space around the command is trimmed like blanks.
  auto spaced = status("1000", "\u3000/status\u00a0");
  EXPECT_NE(spaced.stdout_text.find("**Session status**"), std::string::npos) << spaced.stdout_text;
  // A failed command fails the run and says why on standard error, as a failed turn does.
  auto zero = status("0");
  EXPECT_EQ(zero.status.code, 1) << zero.stdout_text << zero.stderr_text;
  EXPECT_NE(zero.stderr_text.find("Error: TOVAN_CONTEXT_LIMIT must be greater than 0"), std::string::npos)
      << zero.stdout_text << zero.stderr_text;
  EXPECT_EQ(zero.stdout_text.find("TOVAN_CONTEXT_LIMIT"), std::string::npos) << zero.stdout_text;
  EXPECT_EQ(zero.stdout_text.find("**Session status**"), std::string::npos) << zero.stdout_text;
  EXPECT_EQ(completion_bodies().size(), asked) << "no status command asks the model";

  // A capital letter is no command of ours: the text goes to the model, which sees
  // neither an earlier command nor its answer.
  auto capital = status("1000", "/Status");
  EXPECT_EQ(capital.status.code, 0) << capital.stderr_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), asked + 1);
  EXPECT_NE(bodies.back().find("/Status"), std::string::npos) << bodies.back();
  EXPECT_EQ(bodies.back().find("Session status"), std::string::npos) << bodies.back();
  EXPECT_EQ(bodies.back().find("/status"), std::string::npos) << bodies.back();
}

// After "/compact" the session's context is the compacted conversation, not what the
// summariser read (5000 tokens here): "/status" shows the small count of the summary.
TEST_F(SlashCommandsProgram, CompactLeavesTheCompactedConversationAsTheContext) {
  loopback::Server counted;
  counted.handle([](const loopback::RecordedRequest& r) {
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    const std::string head = R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o",)";
    return loopback::Reply::sse_data(
        {head + R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Sunny."},"finish_reason":null}]})",
         head + R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
         head + R"("choices":[],"usage":{"prompt_tokens":5000,"completion_tokens":100,"total_tokens":5100}})",
         "[DONE]"});
  });
  const auto env = openai_env(counted.url(), {{"TOVAN_CONTEXT_LIMIT", "100000"}, {"NO_COLOR", "1"}});
  auto first = tovan({"run", "-n", "s1", "-t", "hello"}, env);
  ASSERT_EQ(first.status.code, 0) << first.stderr_text;
  auto compacted = tovan({"run", "-n", "s1", "--resume", "-t", "/compact"}, env);
  ASSERT_EQ(compacted.status.code, 0) << compacted.stderr_text;
  EXPECT_NE(compacted.stdout_text.find("Compaction complete"), std::string::npos) << compacted.stdout_text;
  auto shown = tovan({"run", "-n", "s1", "--resume", "-t", "/status"}, env);
  ASSERT_EQ(shown.status.code, 0) << shown.stderr_text;
  const auto at = shown.stdout_text.find("- Context: ");
  ASSERT_NE(at, std::string::npos) << shown.stdout_text;
  const long context = std::stol(shown.stdout_text.substr(at + 11));
  EXPECT_GT(context, 0) << shown.stdout_text;
  EXPECT_LT(context, 1000) << shown.stdout_text;
}

// "/compact" reads its prompt through the one template loader: a folder standing where
// the user's copy would be cannot be read, so nothing is summarised and the run fails
// saying why, as every failed command does.
TEST_F(SlashCommandsProgram, CompactWithAnUnreadableTemplateSaysWhyAndAsksNothing) {
  auto first = tovan({"run", "-n", "s1", "-t", "hello"}, openai_env(server.url()));
  ASSERT_EQ(first.status.code, 0) << first.stderr_text;
  fs::create_directories(root() / "config" / "prompts" / "compaction.md");
  const auto asked = completion_bodies().size();
  auto out = tovan({"run", "-n", "s1", "--resume", "-t", "/compact"}, openai_env(server.url(), {{"NO_COLOR", "1"}}));
  EXPECT_EQ(out.status.code, 1) << out.stdout_text << out.stderr_text;
  EXPECT_NE(out.stderr_text.find("Error: invalid operation: Failed to read user template: Is a directory\n"),
            std::string::npos)
      << out.stdout_text << out.stderr_text;
  EXPECT_EQ(out.stdout_text.find("Compaction complete"), std::string::npos) << out.stdout_text;
  EXPECT_EQ(completion_bodies().size(), asked) << "no summary was asked for";
}

// The JSON document holds the typed command once, with the id the store gave it.
TEST_F(SlashCommandsProgram, TheJsonDocumentHoldsTheCommandOnce) {
  auto out = run("/goal", {"--output-format", "json", "--quiet"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  auto doc = json::parse(out.stdout_text);
  ASSERT_TRUE(doc) << out.stdout_text;
  int typed = 0;
  for (const auto& m : (*doc)["messages"]) {
    if (m["role"] == "user" && m.dump().find("\"/goal\"") != std::string::npos) {
      ++typed;
      EXPECT_TRUE(m["id"].is_string()) << m.dump();
    }
  }
  EXPECT_EQ(typed, 1) << out.stdout_text;
}

TEST_F(SlashCommandsProgram, APromptOfAnExtensionIsStoredAndAnswered) {
  ASSERT_TRUE(fs::exists(everything_server())) << "the MCP test peer is missing: " << everything_server();
  with_everything_server();
  auto unordered = run("/prompt resource-prompt resourceType=Text resourceId=1");
  EXPECT_EQ(unordered.status.code, 1) << unordered.stderr_text;
  EXPECT_NE(unordered.stderr_text.find("Error: Expected Assistant message at position 1, but found User"),
            std::string::npos)
      << unordered.stdout_text << unordered.stderr_text;
  EXPECT_TRUE(completion_bodies().empty());

  auto out = run("/prompt args-prompt city=Paris state=\"Ile\"");
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("Sunny."), std::string::npos) << out.stdout_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("What's weather in Paris, Ile?"), std::string::npos) << bodies[0];
  EXPECT_EQ(bodies[0].find("/prompt args-prompt"), std::string::npos) << "the typed command stays with the user";
}

// A server that fails to list its prompts is left out of "/prompts", and the debug log
// keeps the failure as one entry of a list.
TEST_F(SlashCommandsProgram, APromptListingFailureIsLoggedAsAListEntry) {
  const std::string fixture = std::string(TOVAN_SOURCE_DIR) + "/cli/tests/commands/fixtures/failing_prompts_server.mjs";
  with_extension("broken", fixture + ", " + TOVAN_SOURCE_DIR + "/tests/peers");
  auto out = tovan({"run", "-t", "/prompts"},
                   openai_env(server.url(), {{"HOME", root().string()},
                                             {"NO_COLOR", "1"},
                                             {"TOVAN_LOG", "tovan::agents::extension_manager=debug"}}));
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("No prompts available."), std::string::npos) << out.stdout_text;
  std::vector<std::string> logged;
  for (const auto& entry : fs::recursive_directory_iterator(root() / "state" / "logs")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      auto event = json::parse(line);
      if (event && (*event)["fields"].value("message", "") == "errors from listing prompts") {
        logged.push_back((*event)["fields"].value("errors", ""));
      }
    }
  }
  // The platform extensions serve no prompts either, so the list has several entries.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("[\"") && logged[0].ends_with("\"]")) << logged[0];
  EXPECT_NE(logged[0].find(R"x(", "-32603: Unable to list prompts for )x"), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find(R"x("-32603: Unable to list prompts for broken, Mcp(ErrorObject { code: -32603, )x"
                           R"x(message: \"no prompts today\", data: None })")x"),
            std::string::npos)
      << logged[0];
}

// A server of the newest revision asks for input (the client's roots) before it gives
// the prompt: the question is answered, the request goes again with the answer and the
// server's state, and the prompt it then gives is the one the model is sent.
TEST_F(SlashCommandsProgram, APromptThatAsksForInputOnTheNewestRevision) {
  const std::string v2 = std::string(TOVAN_SOURCE_DIR) + "/tests/peers/mcp_v2_server.mjs";
  ASSERT_TRUE(fs::exists(std::string(TOVAN_SOURCE_DIR) + "/tests/peers/node_modules/@modelcontextprotocol/server"))
      << "the v2 server SDK is missing: run npm ci in tests/peers";
  with_extension("v2", v2);
  auto out = run("/prompt asked_roots city=Oslo");
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 1u) << out.stdout_text << out.stderr_text;
  EXPECT_NE(bodies[0].find("Weather in Oslo for working_directory (asked)"), std::string::npos) << bodies[0];
}

// The command word ends at a space only: "/prompt" and a tab is no command and goes to
// the model as it was typed.
TEST_F(SlashCommandsProgram, ATabAfterTheCommandWordMakesAMessage) {
  auto out = run("/prompt\tnope");
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  EXPECT_EQ(out.stdout_text.find("Error getting prompt"), std::string::npos) << out.stdout_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 1u) << out.stdout_text;
  EXPECT_NE(bodies[0].find("/prompt\\tnope"), std::string::npos) << bodies[0];
}

// A word that names both a recipe slash command and a skill runs the recipe.
TEST_F(SlashCommandsProgram, ARecipeCommandComesBeforeASkillOfTheSameName) {
  fs::create_directories(root() / "config");
  std::ofstream(root() / "hello.yaml") << "title: Hello\ndescription: d\ninstructions: from the recipe\nprompt: go\n";
  std::ofstream(root() / "config" / "config.yaml")
      << "TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\nslash_commands:\n  - {command: hello, recipe_path: "
      << (root() / "hello.yaml").string() << "}\n";
  const fs::path skill = root() / ".agents" / "skills" / "hello";
  fs::create_directories(skill);
  std::ofstream(skill / "SKILL.md") << "---\nname: hello\ndescription: the hello skill\n---\nfrom the skill\n";
  auto out = run("/hello");
  EXPECT_EQ(out.status.code, 0) << out.stderr_text;
  const auto bodies = completion_bodies();
  ASSERT_EQ(bodies.size(), 1u) << out.stdout_text << out.stderr_text;
  EXPECT_NE(bodies[0].find("from the recipe"), std::string::npos) << bodies[0];
  EXPECT_EQ(bodies[0].find("from the skill"), std::string::npos) << bodies[0];
}

}  // namespace
}  // namespace tovan::cli::testing
