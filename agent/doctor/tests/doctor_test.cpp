/*
 * Runs the doctor against scripted providers and checks the message it returns, the provider and
 * model written to the configuration, and the switch handed to the session. A test fills a
 * FakeCatalog, queues scripted answers in the order the probes will use them, sets the configured
 * provider and model, and then calls a DoctorRun, which builds the subject and blocks until
 * diagnose ends. The catalog's providers are shared with the test, so requests can be counted
 * afterwards and more answers queued for another run. DoctorSession takes the same path through an
 * agent and a session store.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tovan/async/runtime.hpp"
#include "tovan/doctor/doctor.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/provider_testing/scripted_provider.hpp"

#include "agent_test_support.hpp"

namespace tovan::doctor {
namespace {

namespace fs = std::filesystem;
using provider::ProviderError;
using provider_testing::ScriptedProvider;

// A provider whose model list is scripted; its probes answer from the script.
class ListingProvider final : public ScriptedProvider {
public:
  using ScriptedProvider::ScriptedProvider;
  // Left empty, the provider offers no alternatives and the doctor goes on to other providers.
  std::vector<std::string> models;
  // Ignores its flag and always succeeds; the list is copied out, so a second run sees the same
  // models.
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_model_capabilities(bool) override {
    co_return models;
  }
};

// Providers by name; each creation hands out the same scripted instance.
class FakeCatalog final : public ProviderCatalog {
public:
  // Unset means the setting is absent; one missing value is enough for the answer "No
  // provider/model configured."
  std::optional<std::string> provider;
  std::optional<std::string> model;
  // Shared ownership lets a test read the requests and queue further answers after a run has
  // ended.
  std::map<std::string, std::shared_ptr<ListingProvider>> instances;
  // Name and default model in the order added, which is the order the doctor tries them in; the
  // map alone would sort them by name.
  std::vector<std::pair<std::string, std::string>> kinds;
  // Accepted changes only, oldest first; it carries over from one run to the next.
  std::vector<std::pair<std::string, std::string>> recorded;
  bool refuse_record = false;

  // Registers the provider both for creation and for listing, and returns it so that the caller
  // can queue answers. Names should be unique: a repeated one replaces the instance but leaves two
  // entries in the list.
  std::shared_ptr<ListingProvider> add(const std::string& name, const std::string& default_model) {
    auto p = std::make_shared<ListingProvider>(name);
    instances[name] = p;
    kinds.emplace_back(name, default_model);
    return p;
  }
  [[nodiscard]] std::optional<std::string> configured_provider() const override { return provider; }
  [[nodiscard]] std::optional<std::string> configured_model() const override { return model; }
  [[nodiscard]] Result<provider::ModelConfig> model_config(const std::string&, const std::string& m) const override {
    return provider::ModelConfig::for_model(m);
  }
  async::Task<Result<provider::ProviderPtr>> create(std::string name) override {
    // The lookup comes first because operator[] would insert a null provider under an unknown
    // name.
    if (!instances.contains(name)) co_return std::unexpected(Error("Unknown provider: " + name));
    co_return instances[name];
  }
  async::Task<Result<provider::ProviderPtr>> create_default(std::string name) override {
    // Both ways of creating a provider reach the same instance, so their probes draw on one queue
    // of answers.
    co_return co_await create(std::move(name));
  }
  async::Task<std::vector<std::pair<std::string, std::string>>> providers() override { co_return kinds; }
  [[nodiscard]] bool toolshim() const override { return false; }
  // Only records the choice: provider and model keep their values, so a later run starts again
  // from the same configured pair.
  Result<void> set_active(std::string_view p, std::string_view m) override {
    if (refuse_record) return std::unexpected(Error("config.yaml is read-only"));
    recorded.emplace_back(p, m);
    return {};
  }
};

// Inputs that tests vary, plus the switch the session was given. The callbacks capture this
// object, so it must outlive the run; block_on waits for the end of it. It can be called
// repeatedly, and state and switched carry over between calls.
struct DoctorRun {
  os::TempFolder tmp = os::TempFolder::create().value();
  // Must stay below tmp, since members are initialised in declaration order and this one reads the
  // folder's path.
  fs::path state = fs::canonical(tmp.path());
  // Passes the developer check by default, so that tests of the later steps get beyond it.
  std::vector<extension::ExtensionConfig> configs{extension::PlatformExtension{"developer", "d"}};
  std::optional<std::pair<std::string, std::string>> switched;
  bool refuse_session = false;  // the session's record of the switch fails

  Result<Message> operator()(FakeCatalog& catalog) {
    DoctorSubject subject;
    subject.configs = configs;
    subject.report_sources = [this] {
      ReportSources s;
      s.system.app_version = "1.0";
      s.system.os = "linux";
      // Kept apart from configs: the developer check reads configs, while the report prints this
      // list, which is why it can name memory too.
      s.extensions = {"developer", "memory"};
      s.config_file = "/cfg/config.yaml";
      s.state_dir = state;
      return s;
    };
    subject.update_provider = [this](provider::ProviderPtr p, provider::ModelConfig c) -> async::Task<Result<void>> {
      // Fails before the assignment, so switched stays empty when the session refuses.
      if (refuse_session) co_return std::unexpected(Error("Failed to persist provider config to session"));
      switched.emplace(std::string(p->get_name()), c.model_name);
      co_return Result<void>{};
    };
    async::Runtime runtime(async::RuntimeOptions{.worker_threads = 2});
    return runtime.block_on(diagnose(std::move(subject), catalog));
  }
};

std::string text_of(const Message& m) { return m.as_concat_text(); }

// The doctor's lines and the diagnostics report's members are the same facts.
TEST(Doctor, SystemInfoLinesAreTheReportsFacts) {
  session::diagnostics::SystemInfo info{"1.0", "linux", "6.1.0", "aarch64", std::nullopt, "m", {"developer", "memory"}};
  const std::string text = format_system_info(info);
  // The comparison stops at the timestamp label because the time after it changes with each run.
  EXPECT_TRUE(text.starts_with("App Version: 1.0\nOS: linux\nOS Version: 6.1.0\nArchitecture: aarch64\n"
                               "Provider: unknown\nModel: m\nEnabled Extensions: developer, memory\nTimestamp: "))
      << text;
  session::diagnostics::DiagnosticsReport report;
  report.system = info;
  EXPECT_EQ(session::diagnostics::to_json(report)["system"],
            (Json{{"app_version", "1.0"}, {"os", "linux"}, {"os_version", "6.1.0"}, {"architecture", "aarch64"},
                  {"provider", nullptr}, {"model", "m"}, {"enabled_extensions", {"developer", "memory"}}}));
}

TEST(Doctor, NeedsTheDeveloperToolsAsBuiltinOrPlatform) {
  // Kind and name both count: a stdio extension called developer fails, a platform one called
  // memory fails, and "Developer" passes because letter case is ignored.
  const struct {
    extension::ExtensionConfig config;
    bool passes;
  } cases[] = {
      {extension::StdioExtension{.name = "developer", .description = "", .cmd = "dev"}, false},
      {extension::BuiltinExtension{.name = "developer", .description = ""}, true},
      {extension::PlatformExtension{.name = "Developer", .description = ""}, true},
      {extension::PlatformExtension{.name = "memory", .description = ""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developer_loaded({c.config}), c.passes) << c.config.name();
  }
  DoctorRun run;
  run.configs = {extension::StdioExtension{.name = "developer", .description = "", .cmd = "dev"}};
  FakeCatalog catalog;
  auto ok = catalog.add("p", "m");
  catalog.provider = "p";
  catalog.model = "m";
  auto answer = run(catalog);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->role, conversation::Role::Assistant);
  EXPECT_TRUE(text_of(*answer).starts_with("**Tovan Doctor**\n\n`/doctor` requires the Developer extension"));
  // A provider is configured, yet no probe is sent: the extension check ends the run first.
  EXPECT_EQ(ok->request_count(), 0u);
}

TEST(Doctor, WorkingModelHandsTheModelAReport) {
  DoctorRun run;
  FakeCatalog catalog;
  // Any text counts as a working model; the reply is not compared with the requested hello.
  catalog.add("p", "m")->push_text("whatever");
  catalog.provider = "p";
  catalog.model = "m";
  // A directory next to the log must not be picked up as the recent log.
  fs::create_directories(run.state / "logs" / "cli" / "old");
  // The CRLF endings are normalised: the two lines appear in the report as "one\ntwo".
  std::ofstream(run.state / "logs" / "cli" / "a.log") << "one\r\ntwo\r\n";
  std::ofstream(run.state / "logs" / "llm_request.0.jsonl") << "{\"x\":1}";

  auto answer = run(catalog);
  ASSERT_TRUE(answer);
  // A healthy setup yields a user message, which asks the model to investigate, whereas the
  // refusal for a missing extension comes from the assistant.
  EXPECT_EQ(answer->role, conversation::Role::User);
  const std::string text = text_of(*answer);
  EXPECT_TRUE(text.starts_with("I ran /doctor because something seems off. Here's my system info:\n\nApp Version: 1.0\n"))
      << text;
  EXPECT_NE(text.find("Provider: unknown\n"), std::string::npos);
  EXPECT_NE(text.find("\nLoaded extensions: developer, memory\nConfig file: /cfg/config.yaml\n"
                      "\nRecent CLI log:\n```\none\ntwo\n```\n"
                      "\nLast LLM request log:\n```\n{\"x\":1}\n```\n"
                      "\nUse your tools to investigate what might be wrong."),
            std::string::npos)
      << text;
  // Progress lines appear only when something failed; here the report stands alone.
  EXPECT_EQ(text.find("Checking"), std::string::npos);
  EXPECT_FALSE(run.switched);

  // The probe ran as the doctor's own session with the fixed texts.
  auto request = catalog.instances["p"]->requests().at(0);
  EXPECT_EQ(request.system, "Respond as briefly as possible.");
  EXPECT_EQ(request.messages.at(0).as_concat_text(), "Say 'hello' and nothing else.");

  // Without logs the closing request follows the configuration line.
  catalog.instances["p"]->push_text("hi");
  fs::remove_all(run.state / "logs");
  auto bare = run(catalog);
  ASSERT_TRUE(bare);
  EXPECT_NE(text_of(*bare).find("Config file: /cfg/config.yaml\n\nUse your tools"), std::string::npos);
}

TEST(Doctor, SwitchesToAnotherModelOfTheProvider) {
  DoctorRun run;
  FakeCatalog catalog;
  auto p = catalog.add("p", "m");
  // The list repeats the configured m, which has already failed; the search skips it and starts at
  // a.
  p->models = {"m", "a", "b", "c", "d"};
  p->push_error(ProviderError::authentication("bad key"));  // configured m
  p->push_error(ProviderError::network_error("down"));      // a
  p->push_text("ok");                                        // b
  catalog.provider = "p";
  catalog.model = "m";
  auto answer = run(catalog);
  ASSERT_TRUE(answer);
  // The whole text is compared, which also fixes the order of the steps. The configured model's
  // failure is marked with a heavier cross than those of the alternatives.
  EXPECT_EQ(text_of(*answer),
            "**Tovan Doctor**\n\nChecking p / m ...\n"
            "\u274c p / m: Authentication failed \u2014 check your API key. Run `tovan configure` to update it.\n"
            "Looking for alternative models on p ...\n  Trying p / a ...\n"
            "  \u2717 Network error \u2014 check your internet connection.\n  Trying p / b ...\n  \u2713 p / b works\n\n"
            "Your configured model wasn't working, so I switched to **p / b**. You can continue chatting now.");
  // One entry only: the models that failed are never written to the configuration.
  EXPECT_EQ(catalog.recorded, (std::vector<std::pair<std::string, std::string>>{{"p", "b"}}));
  EXPECT_EQ(run.switched, std::make_pair(std::string("p"), std::string("b")));
}

TEST(Doctor, TriesAtMostThreeModelsThenOtherProviders) {
  DoctorRun run;
  FakeCatalog catalog;
  auto p = catalog.add("p", "m");
  p->models = {"m", "a", "b", "c", "d"};
  // Four errors cover the configured model and the limit of three alternatives, 1 + 3; d would be
  // the fourth alternative.
  for (int i = 0; i < 4; ++i) p->push_error(ProviderError::server_error("x"));
  auto q = catalog.add("q", "qm");
  // The last field is the top-up link, which the advice appends to "Credits exhausted."
  q->push_error(ProviderError{provider::ProviderErrorKind::CreditsExhausted, "no", {}, "https://top.up"});
  auto r = catalog.add("r", "rm");
  r->push_text("fine");
  catalog.provider = "p";
  catalog.model = "m";
  auto answer = run(catalog);
  ASSERT_TRUE(answer);
  const std::string text = text_of(*answer);
  EXPECT_EQ(p->request_count(), 4u);  // m, then a, b and c; d is never tried
  EXPECT_EQ(text.find("p / d"), std::string::npos);
  // Other providers are tried with their default model, q with qm and r with rm, and p itself is
  // not tried again.
  EXPECT_NE(text.find("Looking for other configured providers ...\n  Trying q / qm ...\n"
                      "  \u2717 Credits exhausted. Top up at: https://top.up\n  Trying r / rm ...\n  \u2713 r / rm works\n\n"
                      "Switched to **r / rm**. You can continue chatting now."),
            std::string::npos)
      << text;
  EXPECT_EQ(run.switched, std::make_pair(std::string("r"), std::string("rm")));
}

TEST(Doctor, NothingWorksOrTheSwitchCannotBeRecorded) {
  DoctorRun run;
  FakeCatalog catalog;
  catalog.model = "m";  // the provider is missing: nothing is skipped
  catalog.add("q", "qm")->push_error(ProviderError::server_error("x"));
  auto answer = run(catalog);
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(*answer),
            "**Tovan Doctor**\n\nNo provider/model configured.\nLooking for other configured providers ...\n"
            "  Trying q / qm ...\n  \u2717 Provider server error \u2014 the service may be temporarily down.\n\n"
            "No working provider found. Run `tovan configure` to set one up.");

  catalog.instances["q"]->push_text("ok");
  // A refused configuration change makes the whole run an error instead of a message, although the
  // probe succeeded.
  catalog.refuse_record = true;
  auto refused = run(catalog);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "config.yaml is read-only");
  // The session is updated only after the configuration, so a refusal there leaves it untouched.
  EXPECT_FALSE(run.switched);

  // The configuration is already changed when the session cannot take the switch.
  catalog.instances["q"]->push_text("ok");
  catalog.refuse_record = false;
  run.refuse_session = true;
  auto unrecorded = run(catalog);
  ASSERT_FALSE(unrecorded);
  EXPECT_EQ(unrecorded.error().message(), "Failed to persist provider config to session");
  // The accepted change is not rolled back. The earlier runs added nothing: one found no working
  // provider and the other was refused.
  EXPECT_EQ(catalog.recorded, (std::vector<std::pair<std::string, std::string>>{{"q", "qm"}}));
}

// The whole run through a session's agent, over a real session store.
class DoctorSession : public agent::testing::AgentFixture {};

TEST_F(DoctorSession, TheSwitchBecomesTheSessionsProviderAndModel) {
  // The doctor checks the extensions the agent has loaded, so without this it would stop before
  // any probe.
  runtime.block_on(extensions->add_extension(extension::PlatformExtension{"developer", "d"}, source));
  auto agent = make_agent();
  auto id = new_session();
  auto catalog = std::make_shared<FakeCatalog>();
  // With no model list on p, the run goes from its failed probe straight to r.
  catalog->add("p", "m")->push_error(ProviderError::server_error("down"));
  auto working = catalog->add("r", "rm");
  working->push_text("fine");
  catalog->provider = "p";
  catalog->model = "m";
  auto answer = runtime.block_on(run_doctor(agent, id, catalog));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_NE(text_of(*answer).find("Switched to **r / rm**."), std::string::npos) << text_of(*answer);
  // Compares pointers: the agent must now use the very instance that answered the probe.
  EXPECT_EQ(agent->provider().value(), working);
  // Read back from the store, since the agent's own provider would not show that the switch was
  // persisted.
  auto stored = runtime.block_on(sessions->get_session(id, false)).value();
  EXPECT_EQ(stored.provider_name, "r");
  ASSERT_TRUE(stored.model_config);
  EXPECT_EQ(stored.model_config->model_name, "rm");

  // A session that cannot take the switch fails the run; the configuration has it already.
  catalog->instances["p"]->push_error(ProviderError::server_error("down"));
  working->push_text("fine");
  auto failed = runtime.block_on(run_doctor(agent, "no-such-session", catalog));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("Failed to persist provider config to session"), std::string::npos)
      << failed.error().message();
  // One entry from each run, including the one that failed at the session.
  EXPECT_EQ(catalog->recorded.size(), 2u);
}

TEST(Doctor, AdviceTexts) {
  using provider::ProviderErrorKind;
  EXPECT_EQ(describe_provider_error(ProviderError::not_configured()),
            "Provider is not configured. Run `tovan configure` to set it up.");
  EXPECT_EQ(describe_provider_error(ProviderError::rate_limit_exceeded("x")),
            "Rate limited \u2014 wait a moment and try again.");
  EXPECT_EQ(describe_provider_error(ProviderError::endpoint_not_found("x")),
            "Model not found \u2014 the model name may be wrong for this provider.");
  // Without a link the advice ends after the first sentence.
  EXPECT_EQ(describe_provider_error(ProviderError{ProviderErrorKind::CreditsExhausted, "x"}), "Credits exhausted.");
  // A kind without advice of its own falls back to the error's display text.
  const ProviderError other = ProviderError::execution_error("boom");
  EXPECT_EQ(describe_provider_error(other), other.display());
}

}  // namespace
}  // namespace tovan::doctor
