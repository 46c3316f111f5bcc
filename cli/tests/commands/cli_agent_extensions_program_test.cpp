// The extensions handed to Claude Code and Codex through the built program: an
// extension's environment key is filled from the stored secrets, and the value shows up
// only in what the agent is given, never in the output or the logs.
#include <fstream>

#include "program_fixture.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// The checks search for this text verbatim, so it has to be something no banner, path or model
// reply would contain by chance. The key name VAULT_TOKEN is not secret and may be printed.
constexpr const char* kSecret = "s3cret-vault-value";

class CliAgentExtensions : public ProgramTest {
protected:
  // The folders come first because an ofstream does not create missing folders and would fail
  // without a word. The configuration names just the key; the value sits in secrets.yaml alone, so
  // finding it anywhere else means the program carried it there.
  CliAgentExtensions() {
    fs::create_directories(bin());
    fs::create_directories(rec());
    fs::create_directories(root() / "config");
    std::ofstream(root() / "config" / "config.yaml")
        << "extensions:\n  vault:\n    enabled: true\n    type: stdio\n    name: vault\n    description: v\n"
           "    cmd: vault-mcp\n    args: [serve]\n    env_keys: [VAULT_TOKEN]\n    timeout: 30\n";
    std::ofstream(root() / "config" / "secrets.yaml") << "VAULT_TOKEN: " << kSecret << "\n";
  }
  fs::path bin() const { return root() / "agents-bin"; }
  fs::path rec() const { return root() / "rec"; }

  // The unnamed stream is closed at the end of its statement, so the script is complete on disk
  // before its mode changes and before the program can start it. Owner permissions include
  // execute, without which it could not be run by name.
  void install(const std::string& name, const std::string& body) {
    const auto script = bin() / name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
  }

  // FAKE_RECORD is meant for the fake scripts, which inherit it and write there what the test
  // later reads.
  os::ProcessOutput run(const char* provider, const char* model) {
    return tovan({"run", "-t", "hello"}, {{"TOVAN_PROVIDER", provider},
                                          {"TOVAN_MODEL", model},
                                          {"TOVAN_SEARCH_PATHS", "[\"" + bin().string() + "\"]"},
                                          {"FAKE_RECORD", rec().string()},
                                          {"TOVAN_DISABLE_SESSION_NAMING", "true"},
                                          {"NO_COLOR", "1"}});
  }

  // Every log file the run left, with the request logs.
  std::string logs() const {
    std::string all;
    const fs::path folder = root() / "state" / "logs";
    // Iterating over a missing folder would throw. The empty result is turned into a plain failure
    // by expect_never_shown.
    if (!fs::exists(folder)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) all += read_file(entry.path());
    }
    return all;
  }

  void expect_never_shown(const os::ProcessOutput& ran) {
    EXPECT_EQ(ran.stdout_text.find(kSecret), std::string::npos) << ran.stdout_text;
    EXPECT_EQ(ran.stderr_text.find(kSecret), std::string::npos) << ran.stderr_text;
    const auto logged = logs();
    // Without this check a run that logged nothing would pass the search below for the wrong
    // reason.
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(logged.find(kSecret), std::string::npos);
  }
};

// The wrapper remembers the previous word while walking its arguments, so the word after
// --mcp-config is the file it copies. It has to do so before exec, which replaces the shell and
// never returns to the script.
TEST_F(CliAgentExtensions, ClaudeCodesServerConfigurationCarriesTheSecret) {
  // The configuration file lives only as long as the provider: the fake keeps a copy.
  install("claude",
          "prev=\nfor a in \"$@\"; do [ \"$prev\" = --mcp-config ] && cp \"$a\" \"$FAKE_RECORD/mcp.json\"; prev=$a; done\n"
          "exec " TOVAN_SOURCE_DIR "/providers/cli_agents/tests/fake_claude.sh \"$@\"\n");
  auto ran = run("claude-code", "sonnet");
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  EXPECT_NE(ran.stdout_text.find("Claude says hi"), std::string::npos) << ran.stdout_text;
  // Comparing the whole file, not searching it, also pins the key order and shows that no other
  // server or variable is passed on.
  EXPECT_EQ(read_file(rec() / "mcp.json"),
            std::string(R"({"mcpServers":{"vault":{"type":"stdio","command":"vault-mcp","args":["serve"],"env":{"VAULT_TOKEN":")") +
                kSecret + R"("}}}})");
  expect_never_shown(ran);
}

// The fake reads its input to the end so that the program's write of the prompt does not meet a
// closed pipe, then prints an answer and a final record.
TEST_F(CliAgentExtensions, CodexsOverridesCarryTheSecret) {
  install("codex",
          "printf '%s\\n' \"$@\" > \"$FAKE_RECORD/args\"\ncat > /dev/null\n"
          "echo '{\"type\":\"thread.started\"}'\n"
          "echo '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"Codex says hi\"}}'\n"
          "echo '{\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}'\n");
  auto ran = run("codex", "gpt-5.2");
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  EXPECT_NE(ran.stdout_text.find("Codex says hi"), std::string::npos) << ran.stdout_text;
  const auto args = read_file(rec() / "args");
  // Arguments are recorded one to a line, so the newline at the end of the wanted text shows that
  // the override stops right after the closing brace.
  EXPECT_NE(args.find(std::string("mcp_servers.vault.env={\"VAULT_TOKEN\" = \"") + kSecret + "\"}\n"),
            std::string::npos)
      << args;
  expect_never_shown(ran);
}

// The extension still asks for VAULT_TOKEN, but the file holding it is gone. The fake does nothing
// except leave a marker, so the missing marker proves the failure came before the agent was
// launched.
TEST_F(CliAgentExtensions, AMissingSecretFailsTheProviderNamingTheKey) {
  fs::remove(root() / "config" / "secrets.yaml");
  install("codex", "echo started > \"$FAKE_RECORD/started\"\n");
  auto ran = run("codex", "gpt-5.2");
  EXPECT_NE(ran.status.code, 0);
  // Both streams are joined because the test cares that the key is named, not where.
  EXPECT_NE((ran.stdout_text + ran.stderr_text).find("VAULT_TOKEN"), std::string::npos)
      << ran.stdout_text << ran.stderr_text;
  EXPECT_FALSE(fs::exists(rec() / "started"));
}

}  // namespace
}  // namespace tovan::cli::testing
