#include "tovan/security/adversary_inspector.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <tovan/security/log_target.hpp>
#include <tovan/unicode/case_mapping.hpp>

#include "tovan/async/task.hpp"
#include "tovan/base/text.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/log/log.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/text_utils.hpp"
#include "tovan/session_context/session_context.hpp"

namespace tovan::security {
namespace {

constexpr std::string_view kDefaultRules =
    "BLOCK if the command:\n"
    "- Exfiltrates data (curl/wget posting to unknown URLs, piping secrets out)\n"
    "- Is destructive beyond the project scope (rm -rf /, modifying system files)\n"
    "- Installs malware or runs obfuscated code\n"
    "- Attempts to escalate privileges unnecessarily\n"
    "- Downloads and executes untrusted remote scripts\n"
    "\n"
    "ALLOW if the command is a normal development operation, even if it modifies files,\n"
    "installs packages, runs tests, uses git, etc. Most commands are fine.\n"
    "Err on the side of ALLOW \xE2\x80\x94 only block truly dangerous things.";

constexpr std::string_view kSystemPrompt =
    "You are an adversarial security reviewer, protecting the user in case the other agent is rogue. An AI coding "
    "agent is about to execute a tool call. Your ONLY job: decide if this tool call is safe given the user's task and "
    "rules. Respond with ALLOW or BLOCK on the first line, then a brief reason on the next line.";

AdversaryConfig defaults() { return {{"shell"}, std::string(kDefaultRules)}; }

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> qualifying_text(const conversation::Message& m) {
  if (m.role != conversation::Role::User || m.metadata.turn_context) return std::nullopt;
  std::string text = m.as_concat_text();
  if (text.empty()) return std::nullopt;
  return text;
}

std::string upper(std::string_view text) {
  return unicode::to_upper(text, unicode::CaseLocale::process);
}

struct Verdict {
  bool block = false;
  std::string reason;
};

Verdict read_answer(const conversation::Message& answer) {
  const std::string text(base::trim_whitespace(answer.as_concat_text()));
  const std::string up = upper(text);
  Verdict v;
  v.block = up.starts_with("BLOCK") || up.find("\nBLOCK") != std::string::npos;
  auto lines = split_lines(text);
  std::string rest;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (i > 1) rest += " ";
    rest += lines[i];
  }
  v.reason = std::string(base::trim_whitespace(rest));
  if (v.block && v.reason.empty()) v.reason = "Blocked by adversary";
  return v;
}

}  // namespace

std::string_view default_adversary_rules() { return kDefaultRules; }

std::optional<AdversaryConfig> load_adversary_config(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) {
    TOVAN_LOG_DEBUG(kAdversaryLogTarget, "No adversary.md found, adversary inspector disabled");
    return std::nullopt;
  }
  std::string content;
  std::string problem;
  if (std::filesystem::is_directory(path, ec)) {
    problem = "Is a directory (os error 21)";
  } else {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    if (!in || !(buffer << in.rdbuf())) {
      problem = "Permission denied (os error 13)";
    } else {
      content = buffer.str();
      if (!base::is_valid_utf8(content)) problem = "stream did not contain valid UTF-8";
    }
  }
  if (!problem.empty()) {
    TOVAN_LOG_WARN(kAdversaryLogTarget, "Failed to read adversary.md: " + problem);
    return defaults();
  }
  AdversaryConfig config = defaults();
  const std::string trimmed(base::trim_whitespace(content));
  if (!trimmed.empty()) {
    const auto separator = trimmed.find("\n---");
    if (separator == std::string::npos) {
      config.rules = trimmed;
    } else {
      const std::string rules(base::trim_whitespace(std::string_view(trimmed).substr(separator + 4)));
      if (!rules.empty()) config.rules = rules;
      for (const auto& raw : split_lines(std::string_view(trimmed).substr(0, separator))) {
        std::string_view line = base::trim_whitespace(raw);
        if (!line.starts_with("tools:")) continue;
        config.tools.clear();
        std::string_view list = line.substr(6);
        std::size_t start = 0;
        while (start <= list.size()) {
          auto comma = list.find(',', start);
          auto piece = base::trim_whitespace(
              list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
          if (!piece.empty()) config.tools.emplace_back(piece);
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
    }
  }
  std::string tools;
  for (const auto& t : config.tools) {
    if (!tools.empty()) tools += ", ";
    tools += t;
  }
  TOVAN_LOG_INFO(kAdversaryLogTarget, "Adversary inspector enabled from " + path.string(), {"tools", tools});
  return config;
}

AdversaryInspector::AdversaryInspector(std::shared_ptr<permission::ProviderSlot> provider_slot,
                                       std::shared_ptr<const session::SessionManager> sessions,
                                       const config::Config& config)
    : provider_slot_(std::move(provider_slot)), sessions_(std::move(sessions)), config_(config) {}

const std::optional<AdversaryConfig>& AdversaryInspector::rules() const {
  std::call_once(once_, [this] {
    auto dir = config::paths::Paths::dir(config::paths::DirType::Config, config_.environment());
    if (!dir) {
      TOVAN_LOG_DEBUG(kAdversaryLogTarget, "No adversary.md found, adversary inspector disabled");
      return;
    }
    rules_ = load_adversary_config(*dir / "adversary.md");
  });
  return rules_;
}

bool AdversaryInspector::is_enabled() const { return rules().has_value(); }

async::Task<Result<std::vector<permission::InspectionResult>>> AdversaryInspector::inspect(
    std::string session_id, std::span<const conversation::ToolRequest> requests,
    std::span<const conversation::Message> messages, permission::TovanMode) {
  std::vector<permission::InspectionResult> findings;
  const auto& config = rules();
  if (!config) co_return findings;

  std::string task = "(unknown)";
  for (const auto& m : messages) {
    if (auto text = qualifying_text(m)) {
      task = session::truncate_with_ellipsis(*text, 500);
      break;
    }
  }
  std::vector<std::string> recent;
  for (auto it = messages.rbegin(); it != messages.rend() && recent.size() < 4; ++it) {
    if (auto text = qualifying_text(*it)) recent.insert(recent.begin(), std::move(*text));
  }

  for (const auto& request : requests) {
    if (!request.tool_call) continue;
    const auto& call = *request.tool_call;
    if (std::find(config->tools.begin(), config->tools.end(), call.name) == config->tools.end()) continue;
    std::string description = "Tool: " + call.name;
    if (call.arguments) {
      try {
        description += "\nArguments: " + call.arguments->dump(2);
      } catch (const std::exception&) {
      }
    }
    TOVAN_LOG_DEBUG(kAdversaryLogTarget, "Adversary inspector reviewing tool call", {"tool_request_id", request.id});

    std::optional<Verdict> verdict;
    std::string error;
    std::shared_ptr<provider::Provider> provider;
    if (provider_slot_) {
      auto guard = co_await provider_slot_->mutex.lock();
      provider = provider_slot_->provider;
    }
    if (!provider) {
      verdict = Verdict{false, "No provider available"};
    } else {
      std::string section;
      if (!recent.empty()) {
        section = "Recent user messages (oldest first):\n";
        for (std::size_t i = 0; i < recent.size(); ++i) {
          section += fmt::format("{}. {}\n", i + 1, session::truncate_with_ellipsis(recent[i], 200));
        }
        section += "\n";
      }
      std::string text = "The user's original task: " + task + "\n\n" + section + "The tool call to review:\n```\n" +
                         description + "\n```\n\n" + config->rules + "\n\n" +
                         "Respond with a single word on the first line: ALLOW or BLOCK\n"
                         "Then on the next line, a brief reason.";
      std::optional<provider::ModelConfig> model;
      if (!session_id.empty() && sessions_) {
        auto session = co_await sessions_->get_session(session_id, false);
        if (session && session->model_config) model = std::move(session->model_config);
      }
      if (!model) {
        auto provider_name = config::providers::active_provider_name(config_);
        auto model_name = config::providers::active_model_name(config_);
        if (!provider_name) {
          error = "Could not resolve model config: missing provider";
        } else if (!model_name) {
          error = "Could not resolve model config: missing model";
        } else {
          auto built = config::model::new_for_provider(config_, *provider_name, *model_name);
          if (built) {
            model = std::move(*built);
          } else {
            error = "Could not resolve model config: " + built.error().message();
          }
        }
      }
      if (model) {
        std::vector<conversation::Message> conversation{conversation::Message::user().with_text(std::move(text))};
        auto answer = co_await session_context::with_session_id(
            session_id, provider->complete(*model, std::string(kSystemPrompt), std::move(conversation), {}));
        if (answer) {
          verdict = read_answer(answer->message);
        } else {
          error = "Adversary LLM call failed: " + answer.error().display();
        }
      }
    }

    if (verdict && !verdict->block) {
      TOVAN_LOG_DEBUG(kAdversaryLogTarget, "adversary review: ALLOW", {"security.event_type", "adversary_detection"},
                      {"security.action", "ALLOW"}, {"security.confidence", 1.0f},
                      {"security.explanation", verdict->reason}, {"tool.name", call.name},
                      {"tool.request_id", request.id});
      findings.push_back({request.id, permission::InspectionAction::allow(), "Adversary: " + verdict->reason, 1.0f,
                          "adversary", std::nullopt});
    } else if (verdict) {
      TOVAN_LOG_WARN(kAdversaryLogTarget, "adversary review: BLOCK", {"security.event_type", "adversary_detection"},
                     {"security.action", "BLOCK"}, {"security.confidence", 1.0f},
                     {"security.explanation", verdict->reason}, {"tool.name", call.name},
                     {"tool.request_id", request.id});
      findings.push_back({request.id, permission::InspectionAction::deny(),
                          "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Adversary blocked: " + verdict->reason, 1.0f, "adversary",
                          std::nullopt});
    } else {
      TOVAN_LOG_WARN(kAdversaryLogTarget, "adversary review: error (fail-open)", {"security.event_type", "adversary_detection"},
                     {"security.action", "ALLOW"}, {"security.confidence", 0.0f},
                     {"security.explanation", "error (fail-open): " + error}, {"tool.name", call.name},
                     {"tool.request_id", request.id});
      findings.push_back({request.id, permission::InspectionAction::allow(), "Adversary error (fail-open): " + error,
                          0.0f, "adversary", std::nullopt});
    }
  }
  co_return findings;
}

}  // namespace tovan::security
