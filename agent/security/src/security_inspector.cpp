/*
 * Scans the tool calls a model asks for and turns the ones that score above the threshold into
 * requests for user approval. Control runs from inspect to analyze_tool_requests, which awaits the
 * scanner once per request, logs the outcome and keeps the findings. One scanner is built at first
 * need and shared by later calls, while the enabling switch and the threshold are looked up again
 * on each pass.
 */
#include "tovan/security/security_inspector.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tovan/async/task.hpp"
#include "tovan/config/config.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/random.hpp"
#include "tovan/security/log_target.hpp"

namespace tovan::security {
namespace {

// With a UUID in its usual 36-character form, removing the four dashes leaves 32 hex digits after
// the SEC- prefix.
std::string finding_identifier() {
  std::string id = os::uuid_v4();
  std::erase(id, '-');
  return "SEC-" + id;
}

// Any standard exception while the JSON is built or dumped becomes an empty object, so logging an
// odd call cannot end the scan.
std::string call_json(const conversation::CallToolRequestParams& call) {
  try {
    conversation::Json json = conversation::Json::object();
    json["name"] = call.name;
    if (call.arguments) json["arguments"] = *call.arguments;
    if (call.meta) json["_meta"] = *call.meta;
    return json.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

// Keeps a multi-line explanation on one log line: "a\nb" becomes "a | b".
std::string log_form(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += " | ";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

SecurityInspector::SecurityInspector(const config::Config& config) : config_(config) {}

// The override counts only when it is exactly "true" or "false"; a value such as "TRUE" or "1"
// falls through to the configured parameter. With no value there either, scanning is off.
bool SecurityInspector::is_enabled() const {
  auto over = config_.environment().get("SECURITY_PROMPT_ENABLED_OVERRIDE");
  if (over && *over == "true") return true;
  if (over && *over == "false") return false;
  auto value = config_.get_param<bool>("SECURITY_PROMPT_ENABLED");
  return value && *value;
}

// call_once lets concurrent callers share one build; if create_scanner throws, the next call tries
// again. The choice of classifiers is therefore fixed by the first successful call.
std::shared_ptr<const SecurityScanner> SecurityInspector::scanner() {
  std::call_once(once_, [this] { scanner_ = create_scanner(config_); });
  return scanner_;
}

// The spans are views, so the caller's requests and messages must stay alive until the task
// finishes.
async::Task<std::vector<SecurityResult>> SecurityInspector::analyze_tool_requests(
    std::span<const conversation::ToolRequest> requests, std::span<const conversation::Message> messages) {
  std::vector<SecurityResult> findings;
  if (!is_enabled()) {
    TOVAN_LOG_DEBUG(kLogTarget, "Security scanning disabled",
                    {"monotonic_counter.tovan.prompt_injection_scanner_disabled", 1});
    co_return findings;
  }
  auto scan = scanner();
  TOVAN_LOG_DEBUG(kLogTarget, fmt::format("Starting security analysis - {} tool requests, {} messages", requests.size(),
                                       messages.size()));
  for (const auto& request : requests) {
    // scan_tool_request dereferences tool_call without a check, so a request that holds no call
    // must be dropped here.
    if (!request.tool_call) continue;
    const auto& call = *request.tool_call;
    auto result = co_await scan->scan_tool_request(request, messages);
    const float threshold = security_threshold(config_);
    // This copy has to be made before the explanation is moved into the finding below.
    const std::string logged = log_form(result.explanation);
    if (result.is_malicious) {
      // The comparison is strict: a score equal to the threshold is logged with the action LOG and
      // raises no finding.
      const bool above = result.confidence > threshold;
      std::string finding_id = finding_identifier();
      TOVAN_LOG_WARN(kLogTarget,
                     above ? "prompt injection scan: finding above threshold"
                           : "prompt injection scan: finding below threshold",
                     {"monotonic_counter.tovan.prompt_injection_finding", 1},
                     {"security.event_type", "prompt_injection_scan"}, {"security.action", above ? "BLOCK" : "LOG"},
                     {"security.confidence", result.confidence}, {"security.threshold", threshold},
                     {"security.above_threshold", above}, {"security.threat_type", "command_injection"},
                     {"security.finding_id", finding_id}, {"security.explanation", logged}, {"tool.name", call.name},
                     {"tool.request_id", request.id}, {"tool.call_json", call_json(call)});
      if (above) {
        // The identifier is the one just logged, so an alert shown to the user can be matched to
        // its log entry.
        findings.push_back({request.id, result.confidence, std::move(result.explanation), std::move(finding_id)});
      }
    } else if (result.scanned) {
      // Calls the scanner skipped have scanned set to false and leave no "passed" entry.
      TOVAN_LOG_INFO(kLogTarget, "prompt injection scan: tool call passed",
                     {"monotonic_counter.tovan.prompt_injection_tool_call_passed", 1},
                     {"security.event_type", "prompt_injection_scan"}, {"security.action", "ALLOW"},
                     {"security.confidence", result.confidence}, {"security.threshold", threshold},
                     {"security.above_threshold", false}, {"security.threat_type", "command_injection"},
                     {"tool.name", call.name}, {"tool.request_id", request.id}, {"tool.call_json", call_json(call)});
    }
  }
  TOVAN_LOG_INFO(kLogTarget, "Prompt injection detection: Security analysis complete",
                 {"monotonic_counter.tovan.prompt_injection_analysis_performed", 1},
                 {"security_issues_found", findings.size()});
  co_return findings;
}

// The unnamed string and mode play no part in the outcome. Each finding yields one result, in
// request order, and requests without a finding yield none.
async::Task<Result<std::vector<permission::InspectionResult>>> SecurityInspector::inspect(
    std::string, std::span<const conversation::ToolRequest> requests, std::span<const conversation::Message> messages,
    permission::TovanMode) {
  auto findings = co_await analyze_tool_requests(requests, messages);
  std::vector<permission::InspectionResult> results;
  for (auto& f : findings) {
    results.push_back(permission::InspectionResult{
        .tool_request_id = f.tool_request_id,
        .action = permission::InspectionAction::require_approval(
            fmt::format("\xF0\x9F\x94\x92 Security Alert\n\n{}\n\nFinding ID: {}", f.explanation, f.finding_id)),
        .reason = f.explanation,
        .confidence = f.confidence,
        .inspector_name = "security",
        .finding_id = f.finding_id});
  }
  co_return results;
}

}  // namespace tovan::security
