#pragma once
// /doctor: the agent diagnosing itself for one session. It needs the developer tools;
// when the configured provider and model do not answer it switches to the first model of
// that provider, else the first other provider, that does; when they answer it hands the
// model a report (system facts, extensions, log excerpts) to investigate with its tools.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tovan/agent/agent.hpp>
#include <tovan/base/error.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/provider/provider_error.hpp>
#include <tovan/session/diagnostics.hpp>

namespace tovan::doctor {

using conversation::Message;

// A provider that answered, with the settings it answered with.
struct WorkingPair {
  provider::ProviderPtr provider;
  provider::ModelConfig config;
};

// Where the doctor finds providers and records a switch; the program's registry and
// configuration in production.
class ProviderCatalog {
public:
  virtual ~ProviderCatalog() = default;
  // The configured provider and model; none when unset.
  [[nodiscard]] virtual std::optional<std::string> configured_provider() const = 0;
  [[nodiscard]] virtual std::optional<std::string> configured_model() const = 0;
  // The settings of a model for a provider.
  [[nodiscard]] virtual Result<provider::ModelConfig> model_config(const std::string& provider,
                                                                   const std::string& model) const = 0;
  // A provider made the ordinary way.
  virtual async::Task<Result<provider::ProviderPtr>> create(std::string name) = 0;
  // A provider made straight from its registry entry, with its default construction.
  virtual async::Task<Result<provider::ProviderPtr>> create_default(std::string name) = 0;
  // The provider kinds that are set up (their registry check passes) and name a default
  // model, with that model, in the registry's order.
  virtual async::Task<std::vector<std::pair<std::string, std::string>>> providers() = 0;
  [[nodiscard]] virtual bool toolshim() const = 0;
  // Makes the provider and model the configured ones.
  [[nodiscard]] virtual Result<void> set_active(std::string_view provider, std::string_view model) = 0;
};

// The program's registry and the process-wide configuration.
[[nodiscard]] std::shared_ptr<ProviderCatalog> registry_catalog();

// One message asking the provider to say hello; any answer passes.
async::Task<provider::ProviderResult<>> probe_provider(provider::ProviderPtr provider, provider::ModelConfig config);
// Builds the provider and its settings and probes them.
async::Task<provider::ProviderResult<WorkingPair>> check_provider_model(ProviderCatalog& catalog, std::string provider,
                                                                        std::string model);
// Advice for the user, by kind of failure.
[[nodiscard]] std::string describe_provider_error(const provider::ProviderError& error);

// "developer" loaded as a builtin or platform extension.
[[nodiscard]] bool developer_loaded(const std::vector<extension::ExtensionConfig>& configs);

// "App Version: ...\n...Timestamp: <now>\n".
[[nodiscard]] std::string format_system_info(const session::diagnostics::SystemInfo& info);

// What the prompt for the model is built from.
struct ReportSources {
  session::diagnostics::SystemInfo system;
  std::vector<std::string> extensions;  // names as the extension manager keys them
  std::filesystem::path config_file;
  std::filesystem::path state_dir;  // logs/cli and logs/llm_request.0.jsonl below it
};
// The system's and this process's sources.
[[nodiscard]] ReportSources default_report_sources(std::vector<std::string> extensions);
// The request to investigate, with the report and the log excerpts that can be read.
[[nodiscard]] std::string investigation_prompt(const ReportSources& sources);

// Shows one line of the repair's progress while it searches.
using Progress = std::function<async::Task<void>(std::string line)>;

// What one run looks at and changes.
struct DoctorSubject {
  std::vector<extension::ExtensionConfig> configs;  // of the loaded extensions
  // The report for the model; the system's sources when not set.
  std::function<ReportSources()> report_sources;
  // Gives the session's agent the provider switched to, recorded on the session.
  std::function<async::Task<Result<void>>(provider::ProviderPtr, provider::ModelConfig)> update_provider;
  // Each progress line as it is added; the answer still carries them all.
  Progress progress;
};
async::Task<Result<Message>> diagnose(DoctorSubject subject, ProviderCatalog& catalog);

// The whole run for `agent` and the session; fails only when switching to a working
// provider fails (the configuration, or the session's record of it).
async::Task<Result<Message>> run_doctor(std::shared_ptr<agent::Agent> agent, std::string session_id,
                                        std::shared_ptr<ProviderCatalog> catalog = registry_catalog(),
                                        Progress progress = {});

}  // namespace tovan::doctor
