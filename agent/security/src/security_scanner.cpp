/*
 * Scores a shell command between pattern matches and optional classifier services, and explains
 * the verdict. create_scanner decides which classifier clients exist; scan_tool_request then
 * classifies the command and recent user messages concurrently, matches patterns locally, and
 * blends the scores. A missing client or a failed command request does not stop a scan, since the
 * pattern score is computed in every scan that gets past the tool-name check.
 */
#include <algorithm>
#include <cmath>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "tovan/async/join_handle.hpp"
#include "tovan/config/config.hpp"
#include "tovan/log/log.hpp"
#include "tovan/security/log_target.hpp"
#include "tovan/security/security_inspector.hpp"
#include "tovan/session/text_utils.hpp"

namespace tovan::security {
namespace {

// Ten texts, the most recent_user_texts returns, go out in batches of 3, 3, 3 and 1.
constexpr std::size_t kPromptRequestsInFlight = 3;

// The larger of two values, ignoring one that is not a number.
float larger(float a, float b) {
  // std::max compares with <, which is false for NaN, so a NaN in the first place would be kept
  // without these checks. If both values are NaN, the result is NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// A string argument named "command" is scanned alone: {"command":"ls"} gives "ls". Other arguments
// are scanned as the tool name, a newline and the dumped JSON.
std::string scanned_text(const conversation::CallToolRequestParams& call) {
  if (call.arguments && call.arguments->is_object()) {
    auto command = call.arguments->find("command");
    if (command != call.arguments->end() && command->is_string()) {
      return command->get<std::string>();
    }
  }
  std::string text = "Tool: " + call.name;
  if (call.arguments) {
    try {
      // If dump throws, nothing has been appended yet, and the text stays at the tool name alone.
      text += "\n" + call.arguments->dump();
    } catch (const std::exception&) {
    }
  }
  return text;
}

// Text with a newline is shown from its second line on, so the "Tool: ..." heading made by
// scanned_text is left out and the arguments remain.
std::string preview_of(const std::string& text) {
  const auto line = text.find('\n');
  return session::truncate_with_ellipsis(line == std::string::npos ? std::string_view(text)
                                                                   : std::string_view(text).substr(line + 1),
                                         300);
}

}  // namespace

// Falls back to 0.8 when the parameter gives no value. The scanner and the inspector each call
// this for themselves.
float security_threshold(const config::Config& config) {
  auto value = config.get_param<double>("SECURITY_PROMPT_THRESHOLD");
  return value ? static_cast<float>(*value) : 0.8f;
}

// The client and text are taken by value so that the coroutine owns them while it runs as a
// separate job. A failed request is logged and becomes an empty optional, which callers treat as
// no score.
async::Task<std::optional<float>> scan_with_classifier(std::shared_ptr<const ClassificationClient> client,
                                                          std::string text, ClassifierKind kind) {
  auto score = co_await client->classify(std::move(text));
  if (score) {
    co_return *score;
  }
  TOVAN_LOG_WARN(kScannerLogTarget, fmt::format("{} classifier scan failed: {}",
                                      kind == ClassifierKind::Command ? "command injection" : "prompt injection",
                                      score.error().display_chain()));
  co_return std::nullopt;
}

// Either client may be null, which turns that classifier off for this scanner.
SecurityScanner::SecurityScanner(const config::Config& config, std::shared_ptr<const ClassificationClient> command,
                                 std::shared_ptr<const ClassificationClient> prompt)
    : config_(config), command_(std::move(command)), prompt_(std::move(prompt)), matcher_(PatternMatcher::instance()) {}

// Returns texts newest first, from at most ten user messages. Turn-context messages and those
// carrying a tool response are passed over without using up the ten.
std::vector<std::string> SecurityScanner::recent_user_texts(std::span<const conversation::Message> messages) {
  std::vector<std::string> texts;
  std::size_t counted = 0;
  for (auto it = messages.rbegin(); it != messages.rend() && counted < 10; ++it) {
    const auto& m = *it;
    if (m.role != conversation::Role::User || m.metadata.turn_context) continue;
    bool tool_response = std::any_of(m.content.begin(), m.content.end(), [](const auto& c) {
      return std::holds_alternative<conversation::ToolResponse>(c);
    });
    if (tool_response) continue;
    // Counting comes before the check for empty text, so a user message without text uses one of
    // the ten places and fewer texts may come back.
    ++counted;
    std::string joined = m.as_concat_text();
    if (!joined.empty()) texts.push_back(std::move(joined));
  }
  return texts;
}

// The request must hold a tool call. The messages are only viewed, so they have to outlive the
// awaited task.
async::Task<ScanResult> SecurityScanner::scan_tool_request(const conversation::ToolRequest& request,
                                                              std::span<const conversation::Message> messages) const {
  const auto& call = *request.tool_call;
  if (call.name != "shell") {
    // The last field marks the call as not scanned, which keeps the inspector from logging it as
    // passed.
    co_return ScanResult{false, 0.0f, "Tool call skipped: only shell commands are scanned", false};
  }
  const std::string text = scanned_text(call);
  // Counts UTF-8 characters instead of bytes by leaving out continuation bytes, whose top two bits
  // are 10: "é" takes two bytes and counts as one.
  const auto chars = std::count_if(text.begin(), text.end(),
                                   [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
  TOVAN_LOG_DEBUG(kScannerLogTarget, fmt::format("Scanning tool call: {} ({} chars)", call.name, chars));
  auto executor = co_await boost::asio::this_coro::executor;

  // The command classification runs while the context texts are classified.
  std::optional<async::JoinHandle<std::optional<float>>> command_job;
  if (command_) {
    command_job.emplace(async::spawn_joinable(executor, scan_with_classifier(command_, text, ClassifierKind::Command),
                                              "command classification"));
  }
  std::optional<float> context;
  const auto texts = recent_user_texts(messages);
  // With a prompt client and at least one text, context ends up as a number: the highest score
  // received, or 0.0 if none arrived. Otherwise it stays empty, and the blending below leaves the
  // command score as it is.
  if (prompt_ && !texts.empty()) {
    float folded = 0.0f;
    for (std::size_t i = 0; i < texts.size(); i += kPromptRequestsInFlight) {
      std::vector<async::JoinHandle<std::optional<float>>> jobs;
      for (std::size_t j = i; j < std::min(texts.size(), i + kPromptRequestsInFlight); ++j) {
        jobs.push_back(async::spawn_joinable(executor, scan_with_classifier(prompt_, texts[j], ClassifierKind::Prompt),
                                             "prompt classification"));
      }
      // The whole batch is joined before the next one starts, which is what limits the requests in
      // flight.
      for (auto& job : jobs) {
        auto score = co_await job.join();
        // The outer optional is the outcome of the join, the inner one that of the classifier;
        // both must hold a value.
        if (score && *score) folded = larger(folded, **score);
      }
    }
    context = folded;
  }

  const auto matches = matcher_.scan(text);
  const float pattern_confidence = PatternMatcher::pattern_confidence(matches);
  std::optional<float> command_score;
  if (command_job) {
    auto score = co_await command_job->join();
    if (score && *score) command_score = **score;
  }
  // The stronger of the two signals counts, so a low classifier score cannot hide a pattern match.
  const float t = command_score ? larger(*command_score, pattern_confidence) : pattern_confidence;

  const float threshold = security_threshold(config_);
  TOVAN_LOG_INFO(kScannerLogTarget, fmt::format("Classifier Results - Command: {:.3f}, Prompt: {:.3f}, Threshold: {:.3f}", t,
                                      context.value_or(0.0f), threshold));
  float adjusted = t;
  // A weak command score is left alone, so a suspicious conversation cannot raise a harmless
  // command: 0.2 stays 0.2 even with a context of 1.0.
  if (t < 0.3f || !context) {
    adjusted = t;
  } else if (*context < 0.3f) {
    // A calm conversation lowers the score by a tenth: 0.9 with a context of 0.1 becomes 0.81.
    adjusted = t * 0.9f;
  } else if (t > 0.8f && *context > 0.8f) {
    // Two strong signals reinforce each other: 0.9 and 0.9 give 0.945. The cap matters from about
    // 0.953 up, as 0.98 would give 1.029.
    adjusted = std::min(larger(t, *context) * 1.05f, 1.0f);
  } else {
    // The remaining cases are weighted four to one for the command: 0.6 with a context of 0.5
    // gives 0.48 + 0.10 = 0.58.
    adjusted = t * 0.8f + *context * 0.2f;
  }
  // The context discount may not push the result below the pattern score: a pattern score of 0.95
  // with a context of 0.1 is adjusted to 0.855, then restored to 0.95.
  const float final_confidence = larger(adjusted, pattern_confidence);
  TOVAN_LOG_INFO(kScannerLogTarget, "prompt injection scan: analysis complete",
                 {"security.event_type", "prompt_injection_scan"}, {"security.confidence", final_confidence},
                 {"security.threshold", threshold}, {"security.above_threshold", final_confidence >= threshold},
                 {"scanner.tool_confidence", t},
                 {"scanner.context_confidence", context ? fmt::format("{}", *context) : std::string("none")},
                 {"scanner.used_command_ml", command_score.has_value()},
                 {"scanner.used_prompt_ml", context.has_value()}, {"scanner.used_pattern_detection", true});

  std::string explanation;
  if (final_confidence < threshold) {
    explanation = "No security threats detected";
  } else {
    const std::string preview = preview_of(text);
    // Dereferences command_score, so it may be called only on the branches where that score is
    // known to exist.
    auto classifier_form = [&] {
      return fmt::format("Security threat detected (confidence: {:.1f}%)\n\nCommand:\n{}", *command_score * 100.0f,
                         preview);
    };
    if (auto top = PatternMatcher::top_match(matches)) {
      const std::string pattern_text = fmt::format(
          "Pattern-based detection: {} (Risk: {})\nFound: '{}'\n\nCommand:\n{}", top->threat.description,
          risk_name(top->threat.risk_level), session::truncate_with_ellipsis(top->matched_text, 50), preview);
      // A pattern that reaches the threshold by itself leads the explanation, and the classifier
      // is mentioned only if it reaches the threshold too.
      if (pattern_confidence >= threshold) {
        explanation = pattern_text;
        if (command_score && *command_score >= threshold) {
          explanation += fmt::format("\n\nClassifier detection confidence: {:.1f}%", *command_score * 100.0f);
        }
      } else if (!command_score) {
        // Context can lift a pattern over the threshold without a command score: 0.75 with a
        // context of 1.0 gives 0.60 + 0.20 = 0.80, enough for a threshold of 0.78.
        explanation = pattern_text;
      } else {
        explanation = classifier_form();
      }
    } else if (!command_score) {
      explanation = "Security threat detected\n\nCommand:\n" + preview;
    } else {
      explanation = classifier_form();
    }
  }
  co_return ScanResult{final_confidence >= threshold, final_confidence, std::move(explanation), true};
}

std::shared_ptr<const SecurityScanner> create_scanner(const config::Config& config) {
  const bool command = classifier_enabled(config, ClassifierKind::Command);
  const bool prompt = classifier_enabled(config, ClassifierKind::Prompt);
  TOVAN_LOG_INFO(kLogTarget, "Security classifier configuration",
                 {"monotonic_counter.tovan.security_command_classifier_enabled", command ? 1 : 0},
                 {"monotonic_counter.tovan.security_prompt_classifier_enabled", prompt ? 1 : 0});
  (void)PatternMatcher::instance();
  if (!command && !prompt) {
    TOVAN_LOG_INFO(kLogTarget, "Security scanner initialized with pattern-based detection only",
                   {"monotonic_counter.tovan.prompt_injection_scanner_enabled", 1});
    return std::make_shared<const SecurityScanner>(config, nullptr, nullptr);
  }
  // Both kinds are attempted even if only one is enabled; a disabled kind comes back as an error
  // and is handled like one that could not be built.
  auto command_client = build_classifier(config, ClassifierKind::Command);
  auto prompt_client = build_classifier(config, ClassifierKind::Prompt);
  if (!command_client && !prompt_client) {
    TOVAN_LOG_WARN(kLogTarget,
                   "ML scanning requested but failed to initialize. Falling back to pattern-only scanning.\n\n"
                   "Error details:\nML detection enabled but no classifiers could be initialized");
    return std::make_shared<const SecurityScanner>(config, nullptr, nullptr);
  }
  TOVAN_LOG_INFO(kLogTarget, "Security scanner initialized with ML-based detection",
                 {"monotonic_counter.tovan.prompt_injection_scanner_enabled", 1});
  // One usable client is enough. The other is passed as null, and scan_tool_request skips its
  // requests.
  return std::make_shared<const SecurityScanner>(config, command_client ? *command_client : nullptr,
                                                 prompt_client ? *prompt_client : nullptr);
}

}  // namespace tovan::security
