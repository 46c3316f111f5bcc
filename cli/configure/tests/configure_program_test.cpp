// `tovan configure` and the first run of `tovan`, driven through a real terminal.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "provider_search.hpp"
#include "tmux_terminal.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/temp_file.hpp"
#include "../../tests/test_files.hpp"
#include "tovan/program_under_test/terminal.hpp"

namespace tovan::configure::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using cli::testing::read_file;

// From the first-time choice to the OpenAI key, through the provider search.
void choose_openai_by_search(TmuxTerminal& term) {
  // A fatal assertion inside a helper only leaves that helper, so the wrapper is needed to stop
  // here as well.
  ASSERT_NO_FATAL_FAILURE(choose_provider_by_search(term, "OpenAI"));
  ASSERT_TRUE(term.wait_for("Would you like to set OPENAI_API_KEY? (optional)")) << term.last_screen();
  // Enter accepts the offered answer, which leads to the key's input although the key is optional.
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("Enter value for OPENAI_API_KEY")) << term.last_screen();
}

// The provider's side: two models listed, and each completion answered "Sunny.".
void answer_completions(loopback::Server& server) {
  server.handle([](const loopback::RecordedRequest& r) {
    // Looks for "/models" anywhere in the target, so a path prefix before it does not matter.
    // Other requests are taken as completions.
    if (r.target.find("/models") != std::string::npos) {
      return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"},{"id":"gpt-4o-mini"}]})");
    }
    // A streamed answer in three events: the text, an empty delta with the reason for stopping,
    // and the closing "[DONE]".
    return loopback::Reply::sse_data(
        {R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o-mini","choices":[{"index":0,"delta":{"role":"assistant","content":"Sunny."},"finish_reason":null}]})",
         R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o-mini","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
         "[DONE]"});
  });
}

// The provider's side: its model list, and each completion refused as a bad key.
void refuse_completions(loopback::Server& server) {
  server.handle([](const loopback::RecordedRequest& r) {
    // The list still succeeds, so the user gets as far as choosing a model and the refusal comes
    // only with the completion.
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    return loopback::Reply::json(401, R"({"error":{"message":"bad key","type":"invalid_request_error"}})");
  });
}

// From the question about advanced settings (answered no) to the first model, chosen.
void take_first_model(TmuxTerminal& term) {
  ASSERT_TRUE(term.wait_for("Would you like to configure advanced settings?")) << term.last_screen();
  term.keys({"Enter"});
  ASSERT_TRUE(term.wait_for("Select a model:")) << term.last_screen();
  term.keys({"Enter"});
}

// Each test has its own temporary root, where the program keeps its configuration and the tests
// look for it. Terminals are locals of the test bodies, so they are gone before the fixture
// removes the folder.
class ConfigureProgram : public ::testing::Test {
protected:
  ConfigureProgram() : root_(*os::TempFolder::create()) {}

  // Empty args start the bare program, which is the first-run path. The root and NO_COLOR are set
  // last and replace any the caller passed; without colour codes the expected texts appear
  // unbroken on the screen.
  std::unique_ptr<TmuxTerminal> start(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{tovan::program_under_test::path()};
    argv.insert(argv.end(), args.begin(), args.end());
    env["TOVAN_PATH_ROOT"] = root_.path().string();
    env["NO_COLOR"] = "1";
    return tovan::program_under_test::start_terminal(root_.path(), std::move(argv), std::move(env), root_.path(), root_.path());
  }

  std::filesystem::path config_file() const { return root_.path() / "config" / "config.yaml"; }
  std::filesystem::path secrets_file() const { return root_.path() / "config" / "secrets.yaml"; }

  // Creates the folder too, so a test may write the secrets file right after this call. The stream
  // is a temporary and closes at the end of its statement, so the text is on disk before the
  // program starts.
  void write_config(const std::string& text) {
    std::filesystem::create_directories(config_file().parent_path());
    std::ofstream(config_file()) << text;
  }

  os::TempFolder root_;
};

TEST_F(ConfigureProgram, AFirstRunWelcomesAndEscapeLeavesNoConfiguration) {
  auto term = start({});
  ASSERT_TRUE(term->started());
  ASSERT_TRUE(term->wait_for("How would you like to set up your provider?")) << term->last_screen();
  EXPECT_THAT(term->last_screen(), HasSubstr("Welcome to tovan! Let's get you set up."));
  EXPECT_THAT(term->last_screen(), HasSubstr("OpenRouter Login (Recommended)"));
  // Arrows move the highlight: the hint follows it.
  term->keys({"Down"});
  // This hint belongs to the second choice. Waiting for it shows that the arrow was handled before
  // Escape is sent.
  ASSERT_TRUE(term->wait_for("Sign in with Tetrate Agent Router Service")) << term->last_screen();
  term->keys({"Escape"});
  ASSERT_TRUE(term->wait_for("Error: operation interrupted")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 1);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST_F(ConfigureProgram, TheManualPathStoresTheTestedProviderWithItsKeyKeptApart) {
  // Declared before the terminal and so destroyed after it: the server is there for as long as the
  // program may call it.
  loopback::Server server;
  answer_completions(server);
  auto term = start({}, {{"OPENAI_HOST", server.url()}});
  ASSERT_NO_FATAL_FAILURE(choose_openai_by_search(*term));
  term->type("sk-loop-123");
  // The key's 11 characters are shown as squares. Waiting for them means the typing has reached
  // the screen, so the check that the key is absent is not made too early.
  ASSERT_TRUE(term->wait_for("▪▪▪▪▪▪▪▪▪▪▪")) << term->last_screen();
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("sk-loop-123")));
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Would you like to configure advanced settings?")) << term->last_screen();
  term->keys({"Enter"});
  // The models come from the provider's own list.
  ASSERT_TRUE(term->wait_for("Select a model:")) << term->last_screen();
  // This extra row belongs to the same list as the fetched models; waiting for it avoids moving
  // the highlight in a list that is still being drawn.
  ASSERT_TRUE(term->wait_for("Enter a model not listed...")) << term->last_screen();
  // Takes the second model rather than the first, so the name found in the file comes from the
  // choice and not from a default.
  ASSERT_TRUE(highlight(*term, "gpt-4o-mini")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to " + config_file().string())) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Tip: Run 'tovan configure' again to adjust your config or add extensions"))
      << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0) << term->last_screen();

  const std::string config = read_file(config_file());
  EXPECT_THAT(config, HasSubstr("active_provider: openai"));
  EXPECT_THAT(config, HasSubstr("gpt-4o-mini"));
  EXPECT_THAT(config, HasSubstr("developer"));
  EXPECT_THAT(config, Not(HasSubstr("sk-loop-123")));
  EXPECT_THAT(read_file(secrets_file()), HasSubstr("sk-loop-123"));
  // The check was one real request carrying the sample tool.
  bool tested = false;
  for (const auto& r : server.requests()) {
    // The server also records the request for the model list, which carries no tool.
    if (r.target.find("/chat/completions") == std::string::npos) continue;
    tested = true;
    // The sample tool as the model sees it, its schema's keys in their written order.
    EXPECT_THAT(r.body, HasSubstr(R"({"name":"get_weather","description":"Get current temperature for a given )"
                                  R"(location.","parameters":{"type":"object","required":["location"],)"
                                  R"("properties":{"location":{"type":"string"}}})"));
    EXPECT_THAT(r.body, HasSubstr("What is the weather like in San Francisco today?"));
    // A missing header becomes an empty string and fails the match, instead of dereferencing
    // nothing.
    EXPECT_THAT(r.header("authorization").value_or(""), HasSubstr("sk-loop-123"));
  }
  // Without this the loop would pass when no completion request was made at all.
  EXPECT_TRUE(tested);
}

TEST_F(ConfigureProgram, AFailedProviderCheckSavesNoProvider) {
  loopback::Server server;
  refuse_completions(server);
  // A secret stored before stays; the key the provider refused does not.
  std::filesystem::create_directories(secrets_file().parent_path());
  // Only a secrets file exists, not config.yaml, so "configure" still takes the first-time path
  // that the helper below expects.
  std::ofstream(secrets_file()) << "GATEWAY_TOKEN: kept-token\n";
  auto term = start({"configure"}, {{"OPENAI_HOST", server.url()}});
  ASSERT_NO_FATAL_FAILURE(choose_openai_by_search(*term));
  term->type("sk-wrong");
  term->keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(take_first_model(*term));
  // Three messages are expected in turn: the reason, the advice that nothing was saved, and the
  // command's own error, which goes with exit code 1.
  ASSERT_TRUE(term->wait_for("Failed to configure provider: ")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("We did not save your config")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Error: The provider was not set up; nothing was saved")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 1);
  EXPECT_FALSE(std::filesystem::exists(config_file()));
  const std::string secrets = read_file(secrets_file());
  EXPECT_THAT(secrets, HasSubstr("kept-token"));
  // The file as a whole outlives the failure; only the key entered in this run must be missing
  // from it.
  EXPECT_THAT(secrets, Not(HasSubstr("sk-wrong")));
}

TEST_F(ConfigureProgram, ANewKeyThatFailsTheCheckLeavesTheStoredOne) {
  loopback::Server server;
  refuse_completions(server);
  // An existing configuration makes the command open the menu instead of the welcome, and the
  // provider entry is highlighted first.
  write_config("active_provider: openai\nactive_model: gpt-4o\n");
  const std::string before = read_file(config_file());
  // The folder is already there, made by write_config above.
  std::ofstream(secrets_file()) << "OPENAI_API_KEY: sk-old\n";
  auto term = start({"configure"}, {{"OPENAI_HOST", server.url()}});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Which model provider should we use?")) << term->last_screen();
  ASSERT_TRUE(highlight(*term, "OpenAI")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("OPENAI_API_KEY is already configured")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Would you like to update this value?")) << term->last_screen();
  term->keys({"y"});
  ASSERT_TRUE(term->wait_for("Enter new value for OPENAI_API_KEY")) << term->last_screen();
  term->type("sk-refused");
  term->keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(take_first_model(*term));
  ASSERT_TRUE(term->wait_for("Error: The provider was not set up; nothing was saved")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 1);
  // Only the end state is checked: the old key is in the file and the refused one is not, however
  // the program got there.
  EXPECT_THAT(read_file(secrets_file()), HasSubstr("sk-old"));
  EXPECT_THAT(read_file(secrets_file()), Not(HasSubstr("sk-refused")));
  // Compares the whole text, so even a changed model or a reordered key would show.
  EXPECT_EQ(read_file(config_file()), before);
}

TEST_F(ConfigureProgram, AKeyFromTheEnvironmentIsSavedToTheOwnerOnlySecretsFile) {
  loopback::Server server;
  answer_completions(server);
  auto term = start({}, {{"OPENAI_HOST", server.url()}, {"OPENAI_API_KEY", "sk-from-env"}});
  ASSERT_NO_FATAL_FAILURE(choose_provider_by_search(*term, "OpenAI"));
  ASSERT_TRUE(term->wait_for("OPENAI_API_KEY is set via environment variable")) << term->last_screen();
  // The question and the confirmation must name the place in the same words, so both waits use
  // this string.
  const std::string place = secrets_file().string() + " (readable only by you)";
  ASSERT_TRUE(term->wait_for("Would you like to save this value to " + place + "?")) << term->last_screen();
  // Enter accepts the offer to save, so the value moves from the environment into the secrets
  // file.
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Saved OPENAI_API_KEY to " + place)) << term->last_screen();
  ASSERT_NO_FATAL_FAILURE(take_first_model(*term));
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to " + config_file().string())) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  EXPECT_THAT(read_file(secrets_file()), HasSubstr("sk-from-env"));
  EXPECT_THAT(read_file(config_file()), Not(HasSubstr("sk-from-env")));
  std::string lowered = term->scrollback();
  // The cast is needed because tolower is undefined for negative values, and the bytes of
  // box-drawing characters are negative where char is signed. Lower-casing lets one search find
  // "Keyring" too.
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lowered.find("keyring"), std::string::npos) << term->scrollback();
  // The folders the set-up made are their owner's alone, like the secrets file itself.
  for (const auto& made : {config_file().parent_path(), secrets_file()}) {
    const auto mode = std::filesystem::status(made).permissions();
    // Masks out the owner's bits, so a folder with mode 0700 and a file with 0600 both pass, while
    // any access for group or others fails.
    EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << made;
  }
}

// One enabled and one disabled entry, written in the reverse of the sorted order, so a list that
// shows alpha first was really sorted.
constexpr const char* kTwoExtensions =
    "active_provider: openai\n"
    "extensions:\n"
    "  zeta: {enabled: true, type: stdio, name: zeta, cmd: /bin/true, args: []}\n"
    "  alpha: {enabled: false, type: stdio, name: alpha, cmd: /bin/true, args: []}\n";

TEST_F(ConfigureProgram, TogglingExtensionsWritesEveryFlag) {
  write_config(kTwoExtensions);
  auto term = start({"configure"});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  EXPECT_THAT(term->last_screen(), HasSubstr("This will update your existing config files"));
  // The highlight starts on the first row of the menu, so three steps down reach the fourth entry,
  // which toggles extensions.
  term->keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("enable extensions:")) << term->last_screen();
  // Sorted by name, the enabled ones ticked, the platform extensions a fresh configuration
  // enables between them: tick alpha, untick zeta.
  EXPECT_THAT(term->last_screen(), HasSubstr("◻ alpha"));
  EXPECT_THAT(term->last_screen(), HasSubstr("◼ developer"));
  EXPECT_THAT(term->last_screen(), HasSubstr("◻ chatrecall"));
  EXPECT_THAT(term->last_screen(), HasSubstr("◼ todo"));
  EXPECT_THAT(term->last_screen(), HasSubstr("◼ zeta"));
  // Down to alpha, tick it, down to zeta, untick it.
  std::vector<std::string> rows;
  {
    // Reads the rows back from the screen, because the platform extensions between alpha and zeta
    // decide how far apart they are. Only lines with a tick box count, so an index in rows is a
    // position in the list.
    std::istringstream screen(term->last_screen());
    for (std::string line; std::getline(screen, line);) {
      if (line.find("◻ ") != std::string::npos || line.find("◼ ") != std::string::npos) rows.push_back(line);
    }
  }
  // Gives the row of a name, or rows.size() when it is missing, which the check on zeta_row below
  // rejects. The space before the name keeps it from matching inside a longer word.
  auto row_of = [&](const std::string& name) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find(" " + name) != std::string::npos) return i;
    }
    return rows.size();
  };
  const std::size_t alpha_row = row_of("alpha");
  const std::size_t zeta_row = row_of("zeta");
  // The key sequence only moves down from alpha to zeta, so it needs alpha above zeta.
  ASSERT_LT(alpha_row, zeta_row) << term->last_screen();
  ASSERT_LT(zeta_row, rows.size()) << term->last_screen();
  // As many steps as alpha's row number, counted from the top row. With alpha on row 0 and zeta on
  // row 5 the keys are Space, five times Down, Space and Enter.
  std::vector<std::string> keys(alpha_row, "Down");
  keys.push_back("Space");
  for (std::size_t i = alpha_row; i < zeta_row; ++i) keys.push_back("Down");
  keys.push_back("Space");
  keys.push_back("Enter");
  term->keys(keys);
  ASSERT_TRUE(term->wait_for("Extension settings saved successfully to " + config_file().string()))
      << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  const std::string config = read_file(config_file());
  const auto alpha = config.find("alpha:");
  const auto zeta = config.find("zeta:");
  ASSERT_NE(alpha, std::string::npos) << config;
  ASSERT_NE(zeta, std::string::npos) << config;
  // Cuts the text from "alpha:" to the end of the first line after it that holds "enabled", so the
  // flag of another extension cannot satisfy the check.
  EXPECT_THAT(config.substr(alpha, config.find('\n', config.find("enabled", alpha)) - alpha), HasSubstr("enabled: true"))
      << config;
  EXPECT_THAT(config.substr(zeta, config.find('\n', config.find("enabled", zeta)) - zeta), HasSubstr("enabled: false"))
      << config;
}

TEST_F(ConfigureProgram, TypingNarrowsTheRemovalListAndRemovesTheChosenExtension) {
  write_config(
      "extensions:\n"
      "  zeta: {enabled: false, type: stdio, name: zeta, cmd: /bin/true, args: []}\n"
      "  alpha: {enabled: false, type: stdio, name: alpha, cmd: /bin/true, args: []}\n");
  auto term = start({"configure"});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("Select extensions to remove")) << term->last_screen();
  term->type("zeta");
  // The search text on the screen shows that the filter has taken the typing, so alpha can be
  // expected to be gone from the list.
  ASSERT_TRUE(term->wait_for("Search: zeta")) << term->last_screen();
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("◻ alpha")));
  // Space ticks the row left by the filter and Enter confirms. Alpha was only hidden, so it must
  // still be in the file afterwards.
  term->keys({"Space", "Enter"});
  ASSERT_TRUE(term->wait_for("Removed zeta extension")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  const std::string config = read_file(config_file());
  EXPECT_THAT(config, Not(HasSubstr("zeta")));
  EXPECT_THAT(config, HasSubstr("alpha"));
  // The test never wrote this file, so it was created during the run that removed the extension.
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "config" / "permission.yaml"));
}

TEST_F(ConfigureProgram, SettingsWriteTheirKeyAndEndWithTheSavedNotice) {
  // One walk through the settings: the keys to press, the closing line they lead to, the text
  // expected in config.yaml, and a text that must still be on the screen with the closing line.
  struct Case {
    std::vector<std::string> keys;
    std::string closing;
    std::string stored;
    std::string also;  // shown before the closing line
  };
  // In each row the first Enter opens a setting and the last one confirms its answer. The third
  // row has no key between them, so it accepts the suggested 1000 turns.
  const std::vector<Case> cases{
      {{"Enter", "Down", "Enter"}, "Set to Approve Mode - all tools and modifications require approval",
       "TOVAN_MODE: approve", "Notice: TOVAN_MODE environment variable is set and will override the configuration here."},
      {{"Down", "Down", "Enter", "Down", "Down", "Enter"}, "Showing all tool output.", "TOVAN_CLI_MIN_PRIORITY: 0", "Which tool output would you like to show?"},
      {{"Down", "Down", "Down", "Enter", "Enter"}, "Set maximum turns to 1000 - tovan will ask for input after 1000",
       "TOVAN_MAX_TURNS: 1000", "Set maximum number of agent turns without user input:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closing);
    write_config("active_provider: openai\n");
    // The environment says chat in all three cases, but only the mode setting announces the
    // override. What it stores is still the chosen approve.
    auto term = start({"configure"}, {{"TOVAN_MODE", "chat"}});
    ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
    // Up from the first row wraps round to the last entry, the settings, so the keys do not depend
    // on the length of the menu.
    term->keys({"Up", "Enter"});
    ASSERT_TRUE(term->wait_for("What setting would you like to configure?")) << term->last_screen();
    term->keys(c.keys);
    ASSERT_TRUE(term->wait_for(c.closing)) << term->last_screen();
    EXPECT_THAT(term->last_screen(), HasSubstr(c.also));
    ASSERT_TRUE(term->wait_for("Configuration saved successfully to " + config_file().string())) << term->last_screen();
    EXPECT_EQ(term->wait_exit(), 0);
    EXPECT_THAT(read_file(config_file()), HasSubstr(c.stored));
    term.reset();
  }
}

// A configuration folder whose name holds a control character: the menu's notice and the
// saved line show it made visible instead of handing it to the terminal.
TEST_F(ConfigureProgram, ThePathsItNamesShowTheirControlCharacters) {
  // ESC followed by "[7m" would switch a terminal to reverse video if it were printed as it
  // stands. The hex escape ends at the bracket, which is not a hex digit.
  const std::filesystem::path odd = root_.path() / "odd\x1b[7m";
  std::filesystem::create_directories(odd / "config");
  std::ofstream(odd / "config" / "config.yaml") << "active_provider: openai\n";
  // The expected form of the path: the ESC byte appears as a backslash and the letter e, and the
  // rest is unchanged.
  const std::string shown = (root_.path() / "odd\\e[7m" / "config").string();
  std::vector<std::string> argv{tovan::program_under_test::path(), "configure"};
  // Started directly because the fixture's start would set the root to root_ instead of the odd
  // folder.
  auto term = tovan::program_under_test::start_terminal(
      root_.path(), std::move(argv), {{"TOVAN_PATH_ROOT", odd.string()}, {"NO_COLOR", "1"}}, root_.path(), root_.path());
  ASSERT_TRUE(term->wait_for("you can edit them directly at " + shown)) << term->last_screen();
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Up", "Enter"});
  ASSERT_TRUE(term->wait_for("What setting would you like to configure?")) << term->last_screen();
  // Opens the first setting and confirms the highlighted answer. Even an answer accepted as it
  // stands is saved, which brings up the line with the path.
  term->keys({"Enter", "Enter"});
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to " + shown + "/config.yaml")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
}

TEST_F(ConfigureProgram, AnInvalidTurnCountKeepsTheDialogOpen) {
  write_config("active_provider: openai\n");
  auto term = start({"configure"});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Up", "Enter"});
  ASSERT_TRUE(term->wait_for("What setting would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("Set maximum number of agent turns")) << term->last_screen();
  EXPECT_THAT(term->last_screen(), HasSubstr("1000"));
  // Typing replaces the suggested 1000. If the digit were appended, the entry would be 10000 and
  // would not be below the minimum of 1.
  term->type("0");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Value must be at least 1")) << term->last_screen();
  // The refused text stays in the input, so the 0 has to be deleted before the next value is
  // typed.
  term->keys({"BSpace"});
  // A leading plus sign is accepted and does not reach the file, where 25 is stored.
  term->type("+25");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Set maximum turns to 25")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  EXPECT_THAT(read_file(config_file()), HasSubstr("TOVAN_MAX_TURNS: 25"));
}

TEST_F(ConfigureProgram, ACommandExtensionKeepsItsVariableValuesAsSecrets) {
  write_config(kTwoExtensions);
  auto term = start({"configure"});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("What type of extension would you like to add?")) << term->last_screen();
  term->keys({"Down", "Enter"});
  ASSERT_TRUE(term->wait_for("What would you like to call this extension?")) << term->last_screen();
  // Differs from the configured zeta only in its capital letter, and must still count as the same
  // name.
  term->type("Zeta");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("An extension with this name already exists")) << term->last_screen();
  // Control-U clears the refused name, since the dialog stays open with it in the input.
  term->keys({"C-u"});
  term->type("my tool");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("What command should be run?")) << term->last_screen();
  // The quotes must keep "two words" together as one argument, while npx alone becomes the
  // command.
  term->type("npx -y \"two words\" --flag");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Please set the timeout for this tool (in secs):")) << term->last_screen();
  // The trailing space makes the number invalid. Deleting just that character leaves 5, which is
  // then accepted and stored.
  term->type("5 ");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Please enter a valid timeout")) << term->last_screen();
  term->keys({"BSpace"});
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Enter a description for this extension:")) << term->last_screen();
  term->type("runs things");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Would you like to add environment variables?")) << term->last_screen();
  term->keys({"y"});
  ASSERT_TRUE(term->wait_for("Environment variable name:")) << term->last_screen();
  term->type("TOOL_TOKEN");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Environment variable value:")) << term->last_screen();
  term->type("tok-secret-9");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Add another environment variable?")) << term->last_screen();
  // Enter takes the offered answer, no, and ends the loop over variables after the first one.
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Added my tool extension")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("tok-secret-9")));

  const std::string config = read_file(config_file());
  // The entry's key is the name without its space: "my tool" becomes mytool, while the message
  // above shows the name as typed.
  EXPECT_THAT(config, HasSubstr("mytool:"));
  EXPECT_THAT(config, HasSubstr("cmd: npx"));
  EXPECT_THAT(config, HasSubstr("two words"));
  EXPECT_THAT(config, HasSubstr("TOOL_TOKEN"));
  EXPECT_THAT(config, HasSubstr("timeout: 5"));
  // The variable's name belongs in the configuration, its value only in the secrets file checked
  // next.
  EXPECT_THAT(config, Not(HasSubstr("tok-secret-9")));
  EXPECT_THAT(read_file(secrets_file()), HasSubstr("tok-secret-9"));
}

TEST_F(ConfigureProgram, TheBuiltInDeveloperIsAddedAsAPlatformExtensionWithoutATimeout) {
  write_config(kTwoExtensions);
  auto term = start({"configure"});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("What type of extension would you like to add?")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Which built-in extension would you like to enable?")) << term->last_screen();
  ASSERT_TRUE(highlight(*term, "Developer Tools")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Enabled developer extension")) << term->last_screen();
  // A command extension is asked for its timeout before it is added; here the question must not
  // have appeared on the way to the closing message.
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("timeout for this tool")));
  EXPECT_EQ(term->wait_exit(), 0);
  const std::string config = read_file(config_file());
  // The starting configuration has no developer entry, so this key was written by the run.
  const auto developer = config.find("developer:");
  ASSERT_NE(developer, std::string::npos) << config;
  EXPECT_THAT(config.substr(developer), HasSubstr("type: platform"));
  EXPECT_THAT(config.substr(developer), HasSubstr("Code editing and shell access"));
}

TEST_F(ConfigureProgram, AToolPermissionIsSetFromTheStartedExtensionsTools) {
  // The dialog stops with an error if no provider or model is configured, so both are given here,
  // along with the enabled extension whose tools are to be listed.
  write_config(
      "active_provider: openai\n"
      "providers:\n  openai: {enabled: true, model: gpt-4o, configured: true}\n"
      "extensions:\n"
      "  developer: {enabled: true, type: builtin, name: developer, description: d, timeout: 300, bundled: true}\n");
  // No replies are set up. The server gives the provider a local address, so a request to it would
  // stay on this machine.
  loopback::Server server;
  auto term = start({"configure"}, {{"OPENAI_API_KEY", "sk-unused"}, {"OPENAI_HOST", server.url()}});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Up", "Enter"});
  ASSERT_TRUE(term->wait_for("What setting would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Enter"});
  ASSERT_TRUE(term->wait_for("Choose an extension to configure tools")) << term->last_screen();
  // An open circle marks a row without the highlight. After the typing, the filled circle shows
  // that the highlight has moved to developer and Enter will choose it.
  ASSERT_TRUE(term->wait_for("○ platform")) << term->last_screen();
  term->type("developer");
  ASSERT_TRUE(term->wait_for("● developer")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Choose a tool to update permission")) << term->last_screen();
  term->type("shell");
  ASSERT_TRUE(term->wait_for("● shell")) << term->last_screen();
  term->keys({"Enter"});
  // "Not Set" is the label for a tool without a stored level, as expected in a fresh root.
  ASSERT_TRUE(term->wait_for("Set permission level for tool shell, current permission level: Not Set"))
      << term->last_screen();
  // Two steps down from Always Allow, past Ask Before, to Never Allow.
  term->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("Updated permission level for tool shell to Never Allow.")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Changes saved to " + (root_.path() / "config" / "permission.yaml").string()))
      << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  // The permission goes to a file of its own, so the notice about the saved configuration must not
  // follow.
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("Configuration saved successfully")));
  const std::string permissions = read_file(root_.path() / "config" / "permission.yaml");
  const auto never = permissions.find("never_allow:");
  ASSERT_NE(never, std::string::npos) << permissions;
  // Searches only from "never_allow:" onwards, so a shell entry in a list before it would not
  // count.
  EXPECT_THAT(permissions.substr(never), HasSubstr("- shell"));
}

TEST_F(ConfigureProgram, EscapeInTheMenuChangesNothing) {
  write_config(kTwoExtensions);
  const std::string before = read_file(config_file());
  auto term = start({"configure"});
  ASSERT_TRUE(term->wait_for("What would you like to configure?")) << term->last_screen();
  term->keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term->wait_for("enable extensions:")) << term->last_screen();
  // Space changes a tick first, so there is an unsaved change for Escape to discard. Without it an
  // unchanged file would prove little.
  term->keys({"Space", "Escape"});
  ASSERT_TRUE(term->wait_for("Error: operation interrupted")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 1);
  EXPECT_EQ(read_file(config_file()), before);
}

}  // namespace
}  // namespace tovan::configure::testing
