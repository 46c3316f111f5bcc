// Custom providers through the built program: added and removed in `tovan configure` under
// tmux, then used by `tovan run` against a loopback chat-completions server; definition
// files written by hand, damaged ones included.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tmux_terminal.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/os/child_process.hpp"
#include "tovan/os/temp_file.hpp"
#include "../../tests/test_files.hpp"
#include "tovan/program_under_test/terminal.hpp"

namespace tovan::configure::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using cli::testing::read_file;

// Drives the built program from the outside and judges it by the files it leaves and the requests
// it sends. Most tests answer the dialog in a terminal, read back what was stored, then start a
// separate run whose recorded requests show how the definition was understood. The temporary root
// ties these steps together: both launch helpers point TOVAN_PATH_ROOT at it, so a run sees what
// the dialog saved. Each prompt must be on screen before its keys are sent, and the dialog must
// have exited before its files are read.
const char* const kChunk =
    R"({"id":"c1","object":"chat.completion.chunk","model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"Custom reply."},"finish_reason":null}]})";
// An empty delta carrying a finish_reason closes the choice. The text arrives whole in the chunk
// before it, so a test can look for "Custom reply." unbroken in the output.
const char* const kStop =
    R"({"id":"c1","object":"chat.completion.chunk","model":"m","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";

// GoogleTest builds a new fixture for each test, so every test starts with its own root folder and
// its own server, and request counts begin at zero.
class CustomProvidersProgram : public ::testing::Test {
protected:
  CustomProvidersProgram() : root_(*os::TempFolder::create()) {
    // Apart from model listings, any path gets the same streamed reply. A request to a wrong path
    // would therefore still succeed, which is why the tests check the recorded target themselves.
    server_.handle([](const loopback::RecordedRequest& r) {
      if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[]})");
      return loopback::Reply::sse_data({kChunk, kStop, "[DONE]"});
    });
  }

  std::unique_ptr<TmuxTerminal> configure(std::map<std::string, std::string> env = {}) {
    // Assigned after the caller's entries arrive, so these two values win over anything passed in
    // for the same names.
    env["TOVAN_PATH_ROOT"] = root_.path().string();
    env["NO_COLOR"] = "1";
    return tovan::program_under_test::start_terminal(root_.path(),
                                              std::vector<std::string>{tovan::program_under_test::path(), "configure"},
                                              std::move(env), root_.path(), root_.path());
  }

  // Runs the program to its end with empty standard input and returns its status and both output
  // streams. The arguments follow the program path unchanged, with no shell in between to split or
  // expand them.
  os::ProcessOutput tovan(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    os::SpawnOptions options;
    options.argv = {tovan::program_under_test::path()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_folder = root_.path();
    // The caller's map has to go in first: moving it in replaces the whole set, so fixed entries
    // written earlier would be lost.
    options.set = std::move(env);
    options.set["TOVAN_PATH_ROOT"] = root_.path().string();
    options.set["NO_COLOR"] = "1";
    // Tests count completion requests exactly, so a run must not add one of its own to name a
    // session.
    options.set["TOVAN_DISABLE_SESSION_NAMING"] = "true";
    tovan::program_under_test::clean_environment(options, root_.path());
    auto out = os::run_process(options, "");
    // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
    // here and an empty result is handed back in place of the missing one.
    EXPECT_TRUE(out.has_value());
    if (!out) return os::ProcessOutput{};
    // Checked on every run, including those expected to exit with 1: a refusal is fine, a crash is
    // not.
    tovan::program_under_test::expect_no_crash(out->status, out->stderr_text);
    return *out;
  }

  fs::path config_dir() const { return root_.path() / "config"; }
  fs::path custom_dir() const { return config_dir() / "custom_providers"; }

  // Replaces any earlier content. The parent folders are made first because an ofstream does not
  // create them, and the temporary stream closes at the end of its statement, so the text is on
  // file before a program starts.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  // Leaves out other traffic such as model listings, so sizes and indexes count chat turns alone.
  // The list covers the whole test so far, not just the latest run.
  std::vector<loopback::RecordedRequest> completions() {
    std::vector<loopback::RecordedRequest> out;
    for (const auto& r : server_.requests()) {
      if (r.target.find("/chat/completions") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // From the main menu into "What would you like to do?" and onto the chosen action.
  void open_custom_providers(TmuxTerminal& term, bool remove) {
    // A failed ASSERT only returns from this helper, not from the test. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop too instead of typing into the wrong screen.
    ASSERT_TRUE(term.wait_for("What would you like to configure?")) << term.last_screen();
    term.keys({"Down", "Enter"});
    ASSERT_TRUE(term.wait_for("What would you like to do?")) << term.last_screen();
    EXPECT_THAT(term.last_screen(), HasSubstr("Add A Custom Provider"));
    // Removing sits one entry below adding, which is selected at first.
    if (remove) term.keys({"Down"});
    term.keys({"Enter"});
  }

  // Waits for the question so the keys cannot land on the prompt before it. Empty text sends a
  // bare Enter, taking whatever the prompt offers by default. It does not check that the answer
  // was accepted; the caller's next wait shows that.
  void answer(TmuxTerminal& term, const std::string& question, const std::string& text) {
    ASSERT_TRUE(term.wait_for(question)) << term.last_screen();
    if (!text.empty()) term.type(text);
    term.keys({"Enter"});
  }

  os::TempFolder root_;
  loopback::Server server_;
};

TEST_F(CustomProvidersProgram, AnAddedProviderBecomesActiveAndAnswersARun) {
  // Starting from another active provider makes the switch to the new one visible in the saved
  // file.
  write(config_dir() / "config.yaml", "active_provider: openai\n");
  auto term = configure();
  ASSERT_NO_FATAL_FAILURE(open_custom_providers(*term, false));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "What type of API is this?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "What should we call this provider?", "Loop Back!"));
  // The scheme check is case-sensitive, so the capitals are refused and the same prompt stays open
  // with its message.
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Provider API URL:", "HTTP://127.0.0.1"));
  ASSERT_TRUE(term->wait_for("URL must start with either http:// or https://")) << term->last_screen();
  // Clears the refused text, which would otherwise remain in front of the new URL.
  term->keys({"C-u"});
  term->type(server_.url() + "/v1");
  term->keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider require authentication?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "How should tovan obtain credentials for this provider?", ""));
  ASSERT_TRUE(term->wait_for("API key:")) << term->last_screen();
  term->type("sk-custom-42");
  // The key has twelve characters and is echoed as twelve marks. Waiting for them shows that the
  // whole key has arrived before Enter is sent.
  ASSERT_TRUE(term->wait_for("▪▪▪▪▪▪▪▪▪▪▪▪")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Available models (separate with commas):")) << term->last_screen();
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Input required")) << term->last_screen();
  // Blanks get past the "Input required" check for an empty field and must be caught by a second
  // one that looks for actual names.
  term->type("   ");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Please enter at least one model name")) << term->last_screen();
  term->keys({"C-u"});
  // Splits into " m-a", " ", "m-b ", "" and "". Trimming and dropping the blank pieces leaves m-a
  // and m-b.
  term->type(" m-a, ,m-b ,,");
  term->keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider support streaming responses?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "API base path (optional, press Enter to skip):", ""));
  ASSERT_TRUE(term->wait_for("Does this provider require custom headers?")) << term->last_screen();
  // The single key answers the question without Enter; the next prompt awaited is already the
  // header name.
  term->keys({"y"});
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Header name:", "x-team"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Value for 'x-team':", "blue"));
  // A bare Enter means no here and ends the header loop, while for authentication and streaming it
  // means yes.
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Add another header?", ""));
  ASSERT_TRUE(term->wait_for("Which model should be the default?")) << term->last_screen();
  // One step down picks the second model, m-b, which is then expected in both the configuration
  // and the request body.
  term->keys({"Down", "Enter"});
  ASSERT_TRUE(term->wait_for("Custom provider added: Loop Back!")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to " + (config_dir() / "config.yaml").string()))
      << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("sk-custom-42")));

  // The identifier comes from the display name: "Loop Back!" is lowercased, its space becomes an
  // underscore and the exclamation mark is dropped, giving custom_loop_back. The upper-case form
  // with _API_KEY added names the stored key.
  const std::string definition = read_file(custom_dir() / "custom_loop_back.json");
  EXPECT_THAT(definition, HasSubstr(R"("engine": "openai")"));
  EXPECT_THAT(definition, HasSubstr(R"("api_key_env": "CUSTOM_LOOP_BACK_API_KEY")"));
  EXPECT_THAT(definition, HasSubstr(R"("x-team": "blue")"));
  EXPECT_THAT(definition, HasSubstr(R"("supports_streaming": true)"));
  // A skipped base path is stored as null, not as an empty string.
  EXPECT_THAT(definition, HasSubstr(R"("base_path": null)"));
  EXPECT_THAT(definition, Not(HasSubstr("sk-custom-42")));
  // Its folder holds header values: its owner's alone.
  EXPECT_EQ(fs::status(custom_dir()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  // The key itself belongs in the secrets file; the definition holds only the name it is looked up
  // by.
  EXPECT_THAT(read_file(config_dir() / "secrets.yaml"), HasSubstr("sk-custom-42"));
  const std::string config = read_file(config_dir() / "config.yaml");
  EXPECT_THAT(config, HasSubstr("active_provider: custom_loop_back"));
  EXPECT_THAT(config, HasSubstr("m-b"));

  // The next run uses it with nothing else configured.
  auto run = tovan({"run", "--no-session", "-t", "hello"});
  EXPECT_EQ(run.status.code, 0) << run.stdout_text << run.stderr_text;
  EXPECT_THAT(run.stdout_text, HasSubstr("Custom reply."));
  auto sent = completions();
  // Has to be an ASSERT, since the lines below index the first element.
  ASSERT_EQ(sent.size(), 1u);
  // The URL was entered with /v1 at its end, and that part must not be doubled when the default
  // path is applied.
  EXPECT_EQ(sent[0].target, "/v1/chat/completions");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-custom-42");
  EXPECT_EQ(sent[0].header("x-team"), "blue");
  EXPECT_THAT(sent[0].body, HasSubstr(R"("model":"m-b")"));
}

TEST_F(CustomProvidersProgram, ACommandCredentialIsRunForEachTurnAndACancelledDefaultKeepsTheActiveProvider) {
  write(config_dir() / "config.yaml", "active_provider: openai\n");
  // The space in the file name shows that the command is taken as one program path and not split
  // into words.
  const fs::path script = root_.path() / "get token.sh";
  // Echoes both arguments back in the token, so the header seen by the server proves that they
  // arrived separately and in order.
  write(script, "#!/bin/sh\necho \"tok-$1-$2\"\n");
  fs::permissions(script, fs::perms::owner_all);
  auto term = configure();
  ASSERT_NO_FATAL_FAILURE(open_custom_providers(*term, false));
  ASSERT_TRUE(term->wait_for("What type of API is this?")) << term->last_screen();
  term->keys({"Down"});
  ASSERT_TRUE(term->wait_for("Uses Anthropic API format")) << term->last_screen();
  // Goes back to the first API type; the step down was only to see the description follow the
  // selection.
  term->keys({"Up", "Enter"});
  ASSERT_NO_FATAL_FAILURE(answer(*term, "What should we call this provider?", "Cmd"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Provider API URL:", server_.url()));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider require authentication?", ""));
  ASSERT_TRUE(term->wait_for("How should tovan obtain credentials for this provider?")) << term->last_screen();
  term->keys({"Down", "Enter"});
  ASSERT_TRUE(term->wait_for("Command to run for the credential:")) << term->last_screen();
  term->type("   ");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Please enter a command")) << term->last_screen();
  term->keys({"C-u"});
  term->type(script.string());
  term->keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Command arguments (comma-separated, optional):", " one , two "));
  ASSERT_TRUE(term->wait_for("3600 (default)")) << term->last_screen();
  term->type("1.5");
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Please enter a whole number of seconds")) << term->last_screen();
  term->keys({"C-u"});
  // Zero is a valid interval and has to be stored as 0, not replaced by the default of 3600.
  term->type("0");
  term->keys({"Enter"});
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Available models (separate with commas):", "m1"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider support streaming responses?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "API base path (optional, press Enter to skip):", "v9/chat/completions"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider require custom headers?", ""));
  ASSERT_TRUE(term->wait_for("Which model should be the default?")) << term->last_screen();
  // By this question the definition is already kept. Escape only declines to make it the default,
  // so the program still reports success and exits with 0.
  term->keys({"Escape"});
  ASSERT_TRUE(term->wait_for("Custom provider added: Cmd")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);

  const std::string definition = read_file(custom_dir() / "custom_cmd.json");
  EXPECT_THAT(definition, HasSubstr(R"("api_key_env": "")"));
  // Matches the indentation as well as the values, so a change in how the JSON is laid out will
  // fail here.
  EXPECT_THAT(definition, HasSubstr("\"args\": [\n      \"one\",\n      \"two\"\n    ]"));
  EXPECT_THAT(definition, HasSubstr(R"("refresh_interval": 0)"));
  EXPECT_THAT(definition, HasSubstr(R"("base_path": "v9/chat/completions")"));
  EXPECT_FALSE(fs::exists(config_dir() / "secrets.yaml"));
  EXPECT_THAT(read_file(config_dir() / "config.yaml"), HasSubstr("active_provider: openai"));

  // The active provider is still openai, so the new one has to be chosen through the environment.
  auto run = tovan({"run", "--no-session", "-t", "hello"}, {{"TOVAN_PROVIDER", "custom_cmd"}, {"TOVAN_MODEL", "m1"}});
  EXPECT_EQ(run.status.code, 0) << run.stdout_text << run.stderr_text;
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v9/chat/completions");
  // The script's output without its trailing newline becomes the bearer token: "one" and "two"
  // give tok-one-two.
  EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-one-two");
}

TEST_F(CustomProvidersProgram, AProviderWithoutAuthenticationSendsNoCredential) {
  write(config_dir() / "config.yaml", "active_provider: openai\n");
  auto term = configure();
  ASSERT_NO_FATAL_FAILURE(open_custom_providers(*term, false));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "What type of API is this?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "What should we call this provider?", "Open Box"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Provider API URL:", server_.url()));
  ASSERT_TRUE(term->wait_for("Does this provider require authentication?")) << term->last_screen();
  term->keys({"n"});
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Available models (separate with commas):", "only"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider support streaming responses?", ""));
  // A base path of blanks alone counts as skipped and is stored as null.
  ASSERT_NO_FATAL_FAILURE(answer(*term, "API base path (optional, press Enter to skip):", "   "));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider require custom headers?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Which model should be the default?", ""));
  ASSERT_TRUE(term->wait_for("Custom provider added: Open Box")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("How should tovan obtain credentials")));

  const std::string definition = read_file(custom_dir() / "custom_open_box.json");
  EXPECT_THAT(definition, HasSubstr(R"("api_key_env": "")"));
  EXPECT_THAT(definition, HasSubstr(R"("requires_auth": false)"));
  EXPECT_THAT(definition, HasSubstr(R"("base_path": null)"));
  EXPECT_THAT(definition, HasSubstr(R"("auth": null)"));
  EXPECT_FALSE(fs::exists(config_dir() / "secrets.yaml"));

  auto run = tovan({"run", "--no-session", "-t", "hello"});
  EXPECT_EQ(run.status.code, 0) << run.stdout_text << run.stderr_text;
  auto sent = completions();
  ASSERT_EQ(sent.size(), 1u);
  // nullopt means the header is absent altogether, which differs from one sent with an empty
  // value.
  EXPECT_EQ(sent[0].header("authorization"), std::nullopt);
  EXPECT_THAT(sent[0].body, HasSubstr(R"("model":"only")"));
}

TEST_F(CustomProvidersProgram, EscapeBeforeTheEndStoresNothing) {
  write(config_dir() / "config.yaml", "active_provider: openai\n");
  auto term = configure();
  ASSERT_NO_FATAL_FAILURE(open_custom_providers(*term, false));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "What type of API is this?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "What should we call this provider?", "Half"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Provider API URL:", "https://h"));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "Does this provider require authentication?", ""));
  ASSERT_NO_FATAL_FAILURE(answer(*term, "How should tovan obtain credentials for this provider?", ""));
  // The key is entered before the dialog is abandoned, so the missing secrets file below proves
  // that answers are held back until the questions are finished.
  ASSERT_NO_FATAL_FAILURE(answer(*term, "API key:", "sk-half"));
  ASSERT_TRUE(term->wait_for("Available models (separate with commas):")) << term->last_screen();
  term->keys({"Escape"});
  ASSERT_TRUE(term->wait_for("Error: operation interrupted")) << term->last_screen();
  // Unlike Escape at the default model question, this interruption is an error and ends with 1.
  EXPECT_EQ(term->wait_exit(), 1);
  EXPECT_FALSE(fs::exists(custom_dir()));
  EXPECT_FALSE(fs::exists(config_dir() / "secrets.yaml"));
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("Configuration saved successfully")));
}

TEST_F(CustomProvidersProgram, RemovingListsTheDefinitionsAndDeletesTheChosenOneWithItsKey) {
  write(config_dir() / "config.yaml", "active_provider: openai\n");
  {
    // Lives in its own block so that this terminal is gone before the second session starts in the
    // same root.
    auto term = configure();
    ASSERT_NO_FATAL_FAILURE(open_custom_providers(*term, true));
    ASSERT_TRUE(term->wait_for("No custom providers added just yet.")) << term->last_screen();
    ASSERT_TRUE(term->wait_for("Configuration saved successfully to")) << term->last_screen();
    EXPECT_EQ(term->wait_exit(), 0);
  }
  write(custom_dir() / "custom_alpha.json",
        R"({"name":"custom_alpha","engine":"openai","display_name":"Alpha","api_key_env":"CUSTOM_ALPHA_API_KEY","base_url":"http://a","models":[]})");
  write(custom_dir() / "custom_zeta.json",
        R"({"name":"custom_zeta","engine":"ollama_compatible","display_name":"Zeta Cloud","api_key_env":"CUSTOM_ZETA_API_KEY","base_url":"http://z","models":[]})");
  // Each entry is tied to its provider by the api_key_env in the definition, which is how removal
  // knows which key to delete.
  write(config_dir() / "secrets.yaml", "CUSTOM_ALPHA_API_KEY: sk-alpha\nCUSTOM_ZETA_API_KEY: sk-zeta\n");
  auto term = configure();
  ASSERT_NO_FATAL_FAILURE(open_custom_providers(*term, true));
  ASSERT_TRUE(term->wait_for("Which custom provider would you like to remove?")) << term->last_screen();
  EXPECT_THAT(term->last_screen(), HasSubstr("Alpha"));
  term->type("zeta");
  ASSERT_TRUE(term->wait_for("Search: zeta")) << term->last_screen();
  // Waits until the filtered list has its mark on this entry; an Enter sent sooner could remove
  // Alpha instead.
  ASSERT_TRUE(term->wait_for("● Zeta Cloud")) << term->last_screen();
  EXPECT_THAT(term->last_screen(), Not(HasSubstr("Alpha")));
  term->keys({"Enter"});
  ASSERT_TRUE(term->wait_for("Removed custom provider: custom_zeta")) << term->last_screen();
  ASSERT_TRUE(term->wait_for("Configuration saved successfully to")) << term->last_screen();
  EXPECT_EQ(term->wait_exit(), 0);
  EXPECT_FALSE(fs::exists(custom_dir() / "custom_zeta.json"));
  EXPECT_TRUE(fs::exists(custom_dir() / "custom_alpha.json"));
  const std::string secrets = read_file(config_dir() / "secrets.yaml");
  EXPECT_THAT(secrets, Not(HasSubstr("sk-zeta")));
  EXPECT_THAT(secrets, HasSubstr("sk-alpha"));
}

// Hand-written definitions: the "_compatible" spellings run, and one damaged file keeps the
// folder out while the predefined definitions stay and the file is named where it matters.
TEST_F(CustomProvidersProgram, HandWrittenFilesAndADamagedOne) {
  // Leaves out api_key_env and gives a blank documentation link; neither may keep the definition
  // from loading. The URL has no path, so the /v1/chat/completions seen below comes from the
  // default.
  write(custom_dir() / "custom_hand.json",
        R"({"name":"custom_hand","engine":"openai_compatible","display_name":"Hand","base_url":")" + server_.url() +
            R"(","requires_auth":false,"models":[{"name":"h1"}],"model_doc_link":"  "})");
  const std::map<std::string, std::string> hand{{"TOVAN_PROVIDER", "custom_hand"}, {"TOVAN_MODEL", "h1"}};
  auto ok = tovan({"run", "--no-session", "-t", "hello"}, hand);
  EXPECT_EQ(ok.status.code, 0) << ok.stdout_text << ok.stderr_text;
  EXPECT_THAT(ok.stdout_text, HasSubstr("Custom reply."));
  ASSERT_EQ(completions().size(), 1u);
  EXPECT_EQ(completions()[0].target, "/v1/chat/completions");

  // A file that does not parse hides only itself: the good one beside it still works.
  const fs::path bad = custom_dir() / "custom_broken.json";
  write(bad, "{ \"name\": \"custom_broken\", ");
  auto still = tovan({"run", "--no-session", "-t", "hello"}, hand);
  EXPECT_EQ(still.status.code, 0) << still.stdout_text << still.stderr_text;
  // The count runs on from the first call, so two means that this run sent exactly one request.
  EXPECT_EQ(completions().size(), 2u);
  const std::map<std::string, std::string> broken{{"TOVAN_PROVIDER", "custom_broken"}, {"TOVAN_MODEL", "h1"}};
  auto refused = tovan({"run", "--no-session", "-t", "hello"}, broken);
  EXPECT_EQ(refused.status.code, 1);
  // The skipped file is named once, in the warning, not again beside the unknown provider.
  const std::string why = "Failed to parse " + bad.string();
  EXPECT_THAT(refused.stderr_text, HasSubstr("Warning: Skipping custom provider file: " + why));
  const auto named = refused.stderr_text.find(why);
  // Searches again from one past the first match. If there were no first match, npos + 1 would
  // wrap to 0 and this would still pass, so the check for the warning above is needed as well.
  EXPECT_EQ(refused.stderr_text.find(why, named + 1), std::string::npos) << refused.stderr_text;
  EXPECT_THAT(refused.stderr_text, HasSubstr("Unknown provider: custom_broken"));
  EXPECT_EQ(refused.stdout_text, "");
  // Still two: the refused run stopped before sending anything.
  EXPECT_EQ(completions().size(), 2u);

  std::string logs;
  // Iterating over a missing folder would throw. With this guard the text stays empty and the
  // expectation below reports the failure.
  if (fs::exists(root_.path() / "state" / "logs")) {
    for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "state" / "logs")) {
      if (entry.is_regular_file() && entry.path().extension() == ".log") logs += read_file(entry.path());
    }
  }
  EXPECT_THAT(logs, HasSubstr("Skipping custom provider file: Failed to parse " + bad.string()));

  auto checked = tovan({"info", "--check"}, broken);
  EXPECT_THAT(checked.stderr_text, HasSubstr("Failed to parse " + bad.string()));

  // A predefined definition is still known: it fails for its key, not as unknown.
  auto predefined = tovan({"run", "--no-session", "-t", "hello"},
                          {{"TOVAN_PROVIDER", "ollama_cloud"}, {"TOVAN_MODEL", "x"}});
  EXPECT_EQ(predefined.status.code, 1);
  EXPECT_THAT(predefined.stdout_text, Not(HasSubstr("Unknown provider")));
  EXPECT_THAT(predefined.stderr_text, Not(HasSubstr("Custom providers were not loaded")));
}

}  // namespace
}  // namespace tovan::configure::testing
