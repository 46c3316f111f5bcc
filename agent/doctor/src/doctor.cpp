/*
 * Diagnoses the agent's provider setup and either hands the model a report to investigate or
 * switches the session to a provider that answers. run_doctor gathers what belongs to the agent
 * into a DoctorSubject, and diagnose does the work with that and a ProviderCatalog. It probes the
 * configured pair first, then other models of the same provider, then the default models of other
 * providers, and stops at the first success. Progress lines collect in one list that is both shown
 * live and repeated in the answer. A switch is written to the configuration before the agent
 * receives the provider.
 */
#include "tovan/doctor/doctor.hpp"

#include <fmt/format.h>

#include <tovan/base/time.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/session_context/session_context.hpp>

#include <shared_mutex>

#include "tovan/base/try.hpp"

namespace tovan::doctor {

namespace {

namespace fs = std::filesystem;
using provider::ProviderError;
using provider::ProviderErrorKind;

// The answer diagnose gives before it probes anything, when the tools needed for the investigation
// are not loaded.
constexpr std::string_view kDeveloperMissing =
    "**Tovan Doctor**\n\n`/doctor` requires the Developer extension, but it is disabled for this session.\n\nEnable "
    "it for this session and run `/doctor` again:\n- CLI: `/builtin developer`\n- Desktop: select **Developer** in "
    "the session extension selector.";

// Separators go between items only: "a" and "b" with ", " give "a, b", a single item stands alone
// and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += separator;
    out += items[i];
  }
  return out;
}

Message assistant_text(std::string text) { return Message::assistant().with_text(std::move(text)); }

// Holds no state of its own: each call goes to the global configuration or to the provider
// registry.
class RegistryCatalog final : public ProviderCatalog {
public:
  [[nodiscard]] std::optional<std::string> configured_provider() const override {
    return config::providers::active_provider_name(config::Config::global());
  }
  [[nodiscard]] std::optional<std::string> configured_model() const override {
    return config::providers::active_model_name(config::Config::global());
  }
  [[nodiscard]] Result<provider::ModelConfig> model_config(const std::string& provider,
                                                           const std::string& model) const override {
    auto c = config::model::new_for_provider(config::Config::global(), provider, model);
    // Only the message text survives the change to the general Error type.
    if (!c) return std::unexpected(Error(c.error().message()));
    return std::move(*c);
  }
  // Builds the provider with an empty extension list, as a probe has no session extensions to
  // offer.
  async::Task<Result<provider::ProviderPtr>> create(std::string name) override {
    ::tovan::provider_registry::ExtensionList none;
    co_return co_await ::tovan::provider_registry::init::create(std::move(name), std::move(none));
  }
  async::Task<Result<provider::ProviderPtr>> create_default(std::string name) override {
    // A failed registry lookup ends the coroutine here and its error becomes the result.
    TOVAN_CO_TRY(auto entry, co_await ::tovan::provider_registry::init::get_from_registry(std::move(name)));
    co_return co_await entry.create_default({});
  }
  async::Task<std::vector<std::pair<std::string, std::string>>> providers() override {
    // The parts of a registry entry that the filter below needs, gathered before any check is run.
    struct Kind {
      std::string name;
      std::string default_model;
      ::tovan::provider_registry::SharedConfiguredCheck configured;
    };
    std::vector<Kind> kinds;
    // If the registry cannot be had, the list stays empty and the caller sees no candidates
    // instead of an error.
    if (auto registry = co_await ::tovan::provider_registry::init::get_registry()) {
      for (auto& entry : (*registry)->all_entries()) {
        kinds.push_back({std::move(entry.metadata.name), std::move(entry.metadata.default_model),
                         std::move(entry.configured_check)});
      }
    }
    // Only kinds whose settings or sign-in are in place: a kind never set up would wait on
    // a browser sign-in or on retries against a server that is not there. A kind that
    // names no default model has nothing to probe.
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& kind : kinds) {
      // A kind without a check passes as set up. The default model is tested first, so the check
      // is not run for a kind that would be dropped anyway.
      if (kind.default_model.empty() || (kind.configured && !(*kind.configured)())) continue;
      out.emplace_back(std::move(kind.name), std::move(kind.default_model));
    }
    co_return out;
  }
  [[nodiscard]] bool toolshim() const override {
    auto on = config::model::toolshim_enabled(config::Config::global());
    // Both a setting that cannot be read and one that is not set count as off.
    return on && on->value_or(false);
  }
  Result<void> set_active(std::string_view provider, std::string_view model) override {
    auto done = config::providers::set_active_provider(config::Config::global(), provider, model);
    if (!done) return std::unexpected(config::to_error(done.error()));
    return {};
  }
};

// The configuration first; the agent takes the provider only once that is recorded.
async::Task<Result<void>> switch_provider(const DoctorSubject& subject, ProviderCatalog& catalog, WorkingPair pair) {
  // The name is copied while the pair still owns the provider, which is moved away two lines on.
  std::string name(pair.provider->get_name());
  // Returns on failure, so an agent is not given a provider that the configuration does not name.
  TOVAN_CO_TRY_VOID(catalog.set_active(name, pair.config.model_name));
  co_return co_await subject.update_provider(std::move(pair.provider), std::move(pair.config));
}

// The lines the repair appends, each shown as it is added while the search goes on.
class ProgressList {
public:
  explicit ProgressList(Progress show) : show_(std::move(show)) {}

  async::Task<void> add(std::string line) {
    // The list keeps a copy because the original is moved into the callback. The line is stored
    // before the wait, and without a callback it is only stored.
    lines_.push_back(line);
    if (show_) co_await show_(std::move(line));
  }
  [[nodiscard]] std::string text() const { return join(lines_, "\n"); }

private:
  Progress show_;
  std::vector<std::string> lines_;
};

// Wraps a log excerpt in a titled code block. An excerpt that could not be read stays nullopt, so
// the caller leaves out the whole section and not just its body.
std::optional<std::string> tail_text(const std::optional<std::string>& text, std::string_view title) {
  if (!text) return std::nullopt;
  return fmt::format("\n{}:\n```\n{}\n```\n", title, *text);
}

}  // namespace

std::shared_ptr<ProviderCatalog> registry_catalog() { return std::make_shared<RegistryCatalog>(); }

async::Task<provider::ProviderResult<>> probe_provider(provider::ProviderPtr provider, provider::ModelConfig config) {
  std::vector<Message> messages{Message::user().with_text("Say 'hello' and nothing else.")};
  // The task is handed on without being awaited here, so the request itself runs inside
  // with_session_id, under "doctor-check" and not under the user's session.
  auto work = provider->complete(config, "Respond as briefly as possible.", std::move(messages), {});
  session_context::SessionId id = std::string("doctor-check");
  // An error ends the probe here. The reply's content is dropped, since getting one at all is the
  // test.
  TOVAN_CO_TRY_VOID(co_await session_context::with_session_id(std::move(id), std::move(work)));
  co_return provider::ProviderResult<>();
}

// Goes through settings, construction and probe in that order and stops at the first failure. The
// first two fail with a general Error, which is wrapped as an execution error so that callers have
// one error type to describe.
async::Task<provider::ProviderResult<WorkingPair>> check_provider_model(ProviderCatalog& catalog, std::string provider,
                                                                        std::string model) {
  auto config = catalog.model_config(provider, model);
  if (!config) co_return std::unexpected(ProviderError::execution_error(config.error().message()));
  auto created = co_await catalog.create(provider);
  if (!created) co_return std::unexpected(ProviderError::execution_error(created.error().message()));
  // The probe gets its own copies of the pointer and the settings, so both can still be moved into
  // the result afterwards.
  TOVAN_CO_TRY_VOID(co_await probe_provider(*created, *config));
  co_return WorkingPair{std::move(*created), std::move(*config)};
}

// Kinds the user can act on get a fixed sentence; the rest fall back to the error's own display
// text.
std::string describe_provider_error(const ProviderError& error) {
  switch (error.kind) {
    case ProviderErrorKind::NotConfigured:
      return "Provider is not configured. Run `tovan configure` to set it up.";
    case ProviderErrorKind::Authentication:
      return "Authentication failed \u2014 check your API key. Run `tovan configure` to update it.";
    case ProviderErrorKind::RateLimitExceeded:
      return "Rate limited \u2014 wait a moment and try again.";
    case ProviderErrorKind::ServerError:
      return "Provider server error \u2014 the service may be temporarily down.";
    case ProviderErrorKind::NetworkError:
      return "Network error \u2014 check your internet connection.";
    case ProviderErrorKind::EndpointNotFound:
      return "Model not found \u2014 the model name may be wrong for this provider.";
    case ProviderErrorKind::CreditsExhausted:
      // The address for topping up is optional, and without it the sentence stops after the first
      // part.
      return error.top_up_url ? "Credits exhausted. Top up at: " + *error.top_up_url : "Credits exhausted.";
    default:
      return error.display();
  }
}

bool developer_loaded(const std::vector<extension::ExtensionConfig>& configs) {
  for (const auto& c : configs) {
    const auto type = c.type();
    // The kind matters as well as the key: an extension of another kind that is also keyed
    // "developer" does not count.
    if ((type == extension::ExtensionKind::builtin || type == extension::ExtensionKind::platform) &&
        c.key() == "developer") {
      return true;
    }
  }
  return false;
}

std::string format_system_info(const session::diagnostics::SystemInfo& info) {
  // The diagnostics report's facts, as lines: an absent value is "unknown", a list joined.
  std::string text;
  for (const auto& fact : session::diagnostics::system_facts(info)) {
    // Stays in place for a value that is neither a string nor an array. An empty array is not
    // treated as absent: it joins to an empty string and leaves nothing after the label.
    std::string value = "unknown";
    if (fact.value.is_string()) {
      value = fact.value.get<std::string>();
    } else if (fact.value.is_array()) {
      value = join(fact.value.get<std::vector<std::string>>(), ", ");
    }
    text += fmt::format("{}: {}\n", fact.label, value);
  }
  // The time is taken when the text is built, so it is the time of the report.
  return text + fmt::format("Timestamp: {}\n", format_rfc3339(std::chrono::system_clock::now()));
}

// Only the extension names come from the caller; system facts, configuration file and state folder
// are the ones the diagnostics report uses.
ReportSources default_report_sources(std::vector<std::string> extensions) {
  auto sources = session::diagnostics::default_sources();
  return ReportSources{std::move(sources.system), std::move(extensions), std::move(sources.config_file),
                       std::move(sources.state_dir)};
}

// Builds the text in a fixed order: system facts, extensions, configuration path, log excerpts,
// then the request itself. The excerpts are optional, so the prompt is complete even on a machine
// without logs.
std::string investigation_prompt(const ReportSources& sources) {
  std::string text = fmt::format(
      "I ran /doctor because something seems off. Here's my system info:\n\n{}\nLoaded extensions: {}\nConfig file: "
      "{}\n",
      format_system_info(sources.system), sources.extensions.empty() ? std::string("none") : join(sources.extensions, ", "),
      sources.config_file.string());
  const auto cli_logs = session::diagnostics::list_cli_log_files(sources.state_dir);
  // front() needs a non-empty list. Only the first file listed is used, and at most its last 50
  // lines.
  if (!cli_logs.empty()) {
    if (auto part = tail_text(session::diagnostics::read_file_tail_lines(cli_logs.front(), 50), "Recent CLI log")) {
      text += *part;
    }
  }
  const fs::path request_log = sources.state_dir / "logs" / "llm_request.0.jsonl";
  std::error_code ec;
  // The status call that takes ec reports trouble through it instead of throwing, so a missing log
  // only costs its section. A file that exists but cannot be read is caught by the nullopt from
  // the reader.
  if (fs::exists(fs::status(request_log, ec))) {
    if (auto part = tail_text(session::diagnostics::read_file_head_tail(request_log, 10000), "Last LLM request log")) {
      text += *part;
    }
  }
  text +=
      "\nUse your tools to investigate what might be wrong. Check if common developer tools are available (git, etc.) "
      "and report what you find.";
  return text;
}

async::Task<Result<Message>> run_doctor(std::shared_ptr<agent::Agent> agent, std::string session_id,
                                        std::shared_ptr<ProviderCatalog> catalog, Progress progress) {
  // Probes run as "doctor-check"; only the switch belongs to the session.
  DoctorSubject subject;
  // The extension settings are for the developer check, the names below for the report.
  subject.configs = co_await agent->extensions()->get_extension_configs();
  std::vector<std::string> names = co_await agent->extensions()->list_extensions();
  // Sources are gathered when this is called, which diagnose does only after the configured
  // provider has answered; a repair run never collects them.
  subject.report_sources = [names = std::move(names)] { return default_report_sources(names); };
  // Binds the agent and the session, so diagnose can switch providers without knowing either. The
  // captures live in the lambda object, which the subject holds for as long as diagnose runs.
  subject.update_provider = [agent, session_id](provider::ProviderPtr p,
                                                provider::ModelConfig c) -> async::Task<Result<void>> {
    co_return co_await agent->update_provider(std::move(p), std::move(c), session_id);
  };
  subject.progress = std::move(progress);
  // diagnose takes the catalog by reference; the shared pointer in this waiting coroutine keeps it
  // alive until the end.
  co_return co_await diagnose(std::move(subject), *catalog);
}

// Returns a user message when the configured pair works, for the model to act on, and an assistant
// message otherwise, as a finished answer. An error comes back only from a switch that failed;
// probes that fail become progress lines.
async::Task<Result<Message>> diagnose(DoctorSubject subject, ProviderCatalog& catalog_ref) {
  ProviderCatalog* catalog = &catalog_ref;
  if (!developer_loaded(subject.configs)) co_return assistant_text(std::string(kDeveloperMissing));

  ProgressList log(subject.progress);
  const std::optional<std::string> provider = catalog->configured_provider();
  const std::optional<std::string> model = catalog->configured_model();
  bool search_same_provider = false;
  // Both must be set. A provider without a model is handled as not configured, so there is no
  // search among its models.
  if (provider && model) {
    co_await log.add(fmt::format("Checking {} / {} ...", *provider, *model));
    auto checked = co_await check_provider_model(*catalog, *provider, *model);
    if (checked) {
      // The provider made for the check is released before the report is built. Nothing is
      // switched on this path, so the agent is not given it.
      checked->provider.reset();
      ReportSources sources = subject.report_sources ? subject.report_sources() : default_report_sources({});
      co_return Message::user().with_text(investigation_prompt(sources));
    }
    co_await log.add(fmt::format("\u274c {} / {}: {}", *provider, *model, describe_provider_error(checked.error())));
    search_same_provider = true;
  } else {
    co_await log.add("No provider/model configured.");
  }

  if (search_same_provider) {
    co_await log.add(fmt::format("Looking for alternative models on {} ...", *provider));
    // This instance only serves to list the models; each candidate gets a new provider from
    // check_provider_model.
    auto instance = co_await catalog->create_default(*provider);
    std::optional<WorkingPair> found;
    // If the instance or its model list cannot be had, no line is added and the search moves on to
    // the other providers.
    if (instance) {
      const bool toolshim = catalog->toolshim();
      auto models = co_await (*instance)->fetch_model_capabilities(toolshim);
      if (models) {
        int tried = 0;
        for (const std::string& candidate : *models) {
          // The configured model has just failed, so it is passed over without using up one of the
          // three tries. With m configured and the list a, m, b, c, d, the models tried are a, b
          // and c.
          if (candidate == *model) continue;
          if (tried == 3) break;
          ++tried;
          co_await log.add(fmt::format("  Trying {} / {} ...", *provider, candidate));
          auto checked = co_await check_provider_model(*catalog, *provider, candidate);
          if (!checked) {
            co_await log.add("  \u2717 " + describe_provider_error(checked.error()));
            continue;
          }
          co_await log.add(fmt::format("  \u2713 {} / {} works", *provider, candidate));
          found = std::move(*checked);
          break;
        }
      }
    }
    if (found) {
      // Copied before the pair is moved into the switch, for use in the answer.
      std::string chosen = found->config.model_name;
      TOVAN_CO_TRY_VOID(co_await switch_provider(subject, *catalog, std::move(*found)));
      co_return assistant_text(fmt::format(
          "**Tovan Doctor**\n\n{}\n\nYour configured model wasn't working, so I switched to **{} / {}**. You can "
          "continue chatting now.",
          log.text(), *provider, chosen));
    }
  }

  // Reached when nothing complete was configured, or when the configured provider had no model
  // that answered among those tried.
  co_await log.add("Looking for other configured providers ...");
  std::optional<WorkingPair> found;
  const auto registered = co_await catalog->providers();
  for (const auto& [name, default_model] : registered) {
    // The configured provider had its turn above. One set without a model is passed over here as
    // well.
    if (provider && name == *provider) continue;
    auto config = catalog->model_config(name, default_model);
    // A kind whose settings or construction fail is left out quietly; a progress line appears only
    // once there is something to probe.
    if (!config) continue;
    auto instance = co_await catalog->create_default(name);
    if (!instance) continue;
    co_await log.add(fmt::format("  Trying {} / {} ...", name, default_model));
    // Probes this very instance, which is kept below on success, so the agent receives the
    // provider that answered and not a second one.
    auto probed = co_await probe_provider(*instance, *config);
    if (!probed) {
      co_await log.add("  \u2717 " + describe_provider_error(probed.error()));
      continue;
    }
    co_await log.add(fmt::format("  \u2713 {} / {} works", name, default_model));
    found = WorkingPair{std::move(*instance), std::move(*config)};
    break;
  }
  // Nothing has been changed at this point: configuration and agent keep what they had, and the
  // answer lists the attempts.
  if (!found) {
    co_return assistant_text(fmt::format(
        "**Tovan Doctor**\n\n{}\n\nNo working provider found. Run `tovan configure` to set one up.", log.text()));
  }
  // Both names are copied out first, because the switch takes the pair away and the answer still
  // needs them.
  std::string new_provider(found->provider->get_name());
  std::string new_model = found->config.model_name;
  TOVAN_CO_TRY_VOID(co_await switch_provider(subject, *catalog, std::move(*found)));
  co_return assistant_text(fmt::format("**Tovan Doctor**\n\n{}\n\nSwitched to **{} / {}**. You can continue chatting now.",
                                       log.text(), new_provider, new_model));
}

}  // namespace tovan::doctor
