/*
 * Builds the text shown after a turn: a block of statistics and a short elapsed time. The block
 * combines the turn's own clock with whatever the model reported, preferring reported figures
 * where there are any and printing "unavailable" where a value is missing. Both functions only
 * return strings; writing them out is left to the caller.
 */
#include "tovan/cli_session/turn_statistics.hpp"

#include <fmt/format.h>

namespace tovan::cli_session {

namespace {

std::string seconds_or_unavailable(std::string_view label, const std::optional<double>& seconds) {
  return seconds ? fmt::format("  {}: {:.2f}s\n", label, *seconds) : fmt::format("  {}: unavailable\n", label);
}

}  // namespace

std::string format_statistics(const TurnTiming& timing, const std::optional<InferenceMetrics>& metrics) {
  const double end_to_end = timing.end_to_end.count();
  std::optional<double> first_text;
  if (timing.first_text) first_text = timing.first_text->count();
  // Null when there are no metrics or no local part, so the dereferences below stay behind a check
  // of it. It points into the caller's metrics and holds no copy.
  const LocalInference* local = metrics && metrics->local ? &*metrics->local : nullptr;

  std::optional<std::uint64_t> tokens;
  if (metrics) {
    // A negative count would wrap to a huge number in the unsigned cast, so it is passed over in
    // favour of the local count. Zero is a valid count.
    if (metrics->output_tokens && *metrics->output_tokens >= 0) {
      tokens = static_cast<std::uint64_t>(*metrics->output_tokens);
    } else if (local && local->output_tokens) {
      tokens = *local->output_tokens;
    }
  }
  std::string rate_lines = "  Tokens/sec: unavailable\n";
  if (tokens) {
    // Pure generation time is used when known, else the whole turn: 50 tokens with 2000 ms of
    // generation give 25.00 per second. A duration of zero gives 0.00 and avoids the division.
    const double duration = local && local->generation_ms ? *local->generation_ms / 1000.0 : end_to_end;
    const double rate = duration > 0 ? static_cast<double>(*tokens) / duration : 0.0;
    rate_lines = fmt::format("  Tokens/sec: {:.2f}\n  Output tokens: {}\n", rate, *tokens);
  }
  auto ms = [](const std::optional<double>& v) -> std::optional<double> {
    if (v) return *v / 1000.0;
    return std::nullopt;
  };

  std::string out = "\nStats:\n";
  if (!local) {
    return out + seconds_or_unavailable("Time to first token", first_text) + rate_lines;
  }
  if (local->model_load_ms) {
    out += fmt::format("  Model load: {:.2f}s\n", *local->model_load_ms / 1000.0);
    out += seconds_or_unavailable("Generation time to first token", ms(local->time_to_first_token_ms));
    out += seconds_or_unavailable("End-to-end time to first token", first_text);
  } else {
    auto first = local->time_to_first_token_ms ? ms(local->time_to_first_token_ms) : first_text;
    out += seconds_or_unavailable("Time to first token", first);
  }
  out += rate_lines;
  if (local->draft) {
    const auto& d = *local->draft;
    out += fmt::format("  Draft accept rate: {:.1f}%\n", d.acceptance_rate * 100.0);
    out += fmt::format("  Draft tokens: {} accepted: {} target verified: {} rounds: {}\n", d.draft_tokens,
                       d.accepted_tokens, d.target_verified_tokens, d.rounds);
    if (d.model) out += fmt::format("  Draft model: {}\n", *d.model);
  }
  return out;
}

// From one minute on, fractions are cut off, not rounded: 125.9 seconds gives "2m 05s".
std::string format_elapsed(std::chrono::duration<double> elapsed) {
  const double seconds = elapsed.count();
  if (seconds >= 60.0) {
    const auto whole = static_cast<long long>(seconds);
    return fmt::format("{}m {:02}s", whole / 60, whole % 60);
  }
  return fmt::format("{:.2f}s", seconds);
}

}  // namespace tovan::cli_session
